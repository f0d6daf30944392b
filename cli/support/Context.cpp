// SPDX-License-Identifier: Apache-2.0
#include "cli/support/Context.h"

#include "cli/support/Output.h"

#include <unistd.h>

#include <cstdlib>

namespace korvel::cli {

// Builds the context from streams and a runtime that it refers to but does not own. The first
// constructor delegates to the second, taking the terminal states from the process's descriptors,
// whatever streams were passed, and looking variables up with getenv at each request.
Context::Context(platform::Runtime& runtime, std::ostream& out, std::ostream& err)
    : Context(runtime, out, err, isTerminal(STDOUT_FILENO), isTerminal(STDERR_FILENO),
              [](const std::string& name) -> std::optional<std::string> {
                  const char* value = std::getenv(name.c_str());
                  // An unset variable gives nothing; one set to an empty value gives an empty
                  // string.
                  if (!value) return std::nullopt;
                  return std::string(value);
              }) {}

Context::Context(platform::Runtime& runtime, std::ostream& out, std::ostream& err,
                 bool outIsTerminal, bool errIsTerminal, Environment environment)
    : runtime_(runtime),
      out_(out),
      err_(err),
      outIsTerminal_(outIsTerminal),
      errIsTerminal_(errIsTerminal),
      environment_(std::move(environment)) {}

}  // namespace korvel::cli
