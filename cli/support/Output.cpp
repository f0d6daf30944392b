// SPDX-License-Identifier: Apache-2.0
#include "cli/support/Output.h"

#include "Common/text/VisibleText.h"

#include <unistd.h>

#include <cstdio>

namespace korvel::cli {

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

void printJSONLine(const Context& context, const nlohmann::json& object) {
    // Replace invalid UTF-8 rather than throw: the texts come from the network.
    context.out() << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
                  << std::flush;
}

std::string shown(std::string_view text) {
    return UnicodeText::visible(text);
}

void printError(const Context& context, std::string_view text) {
    context.err() << "korvel: " << shown(text) << '\n' << std::flush;
}

ExitCode fail(Context& context, ExitCode code, std::string_view text) {
    printError(context, text);
    context.setExitCode(code);
    return code;
}

void ProgressLine::show(std::string_view text) {
    if (!context_.errIsTerminal()) return;
    // Carriage return, the text, then erase to the end of the line.
    context_.err() << '\r' << text << "\x1b[K" << std::flush;
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    context_.err() << "\r\x1b[K" << std::flush;
    shown_ = false;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::size_t displayWidth(std::string_view text) {
    std::size_t columns = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++columns;  // count code points, not continuation bytes
    }
    return columns;
}

std::string padded(std::string_view text, std::size_t width) {
    std::size_t columns = displayWidth(text);
    std::string result(text);
    if (columns < width) result.append(width - columns, ' ');
    return result;
}

}  // namespace korvel::cli
