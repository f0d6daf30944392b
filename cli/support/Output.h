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

// Text from outside (names from DNS and DNS-SD, an agent's name, system and error texts,
// addresses it reports, MAC vendor names, banners) as human output shows it: control
// characters and direction overrides made visible as escapes (UnicodeText::visible), so that
// no name can steer the terminal or forge a line. JSON output needs no such step: its encoder
// escapes every control character.
std::string shown(std::string_view text);

// "korvel: <text>" on stderr; texts from the libraries keep their German. The text goes
// through `shown`: an error's description may quote a peer.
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
