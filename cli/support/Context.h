// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/ExitCode.h"
#include "platform/runtime/Runtime.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace korvel::cli {

// What a subcommand works with: the runtime its coroutines run on, where its output goes, the
// environment it reads (KORVEL_CODE …), and the exit code it sets.
class Context {
  public:
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;

    // Output to `out` and `err`, whose terminal state is that of stdout and stderr; the
    // environment of the process.
    Context(platform::Runtime& runtime, std::ostream& out, std::ostream& err);
    // For tests: explicit terminal states and environment.
    Context(platform::Runtime& runtime, std::ostream& out, std::ostream& err, bool outIsTerminal,
            bool errIsTerminal, Environment environment);

    platform::Runtime& runtime() const { return runtime_; }
    std::ostream& out() const { return out_; }
    std::ostream& err() const { return err_; }
    bool outIsTerminal() const { return outIsTerminal_; }
    bool errIsTerminal() const { return errIsTerminal_; }
    std::optional<std::string> environment(const std::string& name) const {
        return environment_(name);
    }

    // The scan history the history commands read: nothing for the user's own, or another
    // store's folder (`korvel history --system`: the agent service's).
    const std::optional<std::filesystem::path>& historyDirectory() const {
        return historyDirectory_;
    }
    void setHistoryDirectory(std::filesystem::path directory) {
        historyDirectory_ = std::move(directory);
    }

    ExitCode exitCode() const { return exitCode_; }
    void setExitCode(ExitCode code) { exitCode_ = code; }

  private:
    platform::Runtime& runtime_;
    std::ostream& out_;
    std::ostream& err_;
    bool outIsTerminal_;
    bool errIsTerminal_;
    Environment environment_;
    std::optional<std::filesystem::path> historyDirectory_;
    ExitCode exitCode_ = ExitCode::ok;
};

}  // namespace korvel::cli
