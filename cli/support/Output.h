// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace korvel::cli {

bool isTerminal(int fd);

// One JSON object as one line on the context's stdout, flushed at once so that a script reading
// a pipe sees each event as it arrives.
void printJSONLine(const Context& context, const nlohmann::json& object);

// "korvel: <text>" on stderr; texts from the libraries keep their German.
void printError(const Context& context, std::string_view text);

// Sets the exit code and prints the error; returns the code for `return fail(...)`.
ExitCode fail(Context& context, ExitCode code, std::string_view text);

// A single status line on stderr that rewrites itself, shown only when stderr is a terminal;
// cleared when replaced by real output or destroyed.
class ProgressLine {
  public:
    explicit ProgressLine(const Context& context) : context_(context) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(std::string_view text);
    void clear();

  private:
    const Context& context_;
    bool shown_ = false;
};

// `value` with exactly `decimals` digits after the point ("0.045"), as measurements are shown.
std::string fixed(double value, int decimals);

// The number of code points of UTF-8 `text`: its width in a terminal column layout.
std::size_t displayWidth(std::string_view text);
// Pads `text` with spaces to `width` columns; longer text stays as is.
std::string padded(std::string_view text, std::size_t width);

}  // namespace korvel::cli
