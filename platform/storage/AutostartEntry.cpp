// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/AutostartEntry.h"

#include "platform/storage/AtomicFile.h"
#include "platform/storage/XdgPaths.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace korvel::platform {
namespace {

// Quotes an Exec argument as the Desktop Entry specification requires when it holds reserved
// characters; inside quotes ", `, $ and \ are escaped with a backslash.
std::string quoteExecArgument(const std::string& argument) {
    // An argument without reserved characters goes out unchanged; /opt/a b/100% has a space and a
    // percent sign and becomes "/opt/a b/100%%", quotes included.
    if (argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos) return argument;
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';  // field codes are expanded even inside quotes
        quoted += c;
    }
    return quoted + "\"";
}

// Carriage returns go too, so a file with CRLF line ends still matches the literals in
// isEnabled(). Blank text returns early because substr() throws when its start is npos.
std::string trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

AutostartEntry::AutostartEntry(std::string fileName, std::string displayName,
                               std::filesystem::path program)
    : fileName_(std::move(fileName)),
      displayName_(std::move(displayName)),
      program_(std::move(program)) {}

std::filesystem::path AutostartEntry::path() const {
    return xdgConfigHome() / "autostart" / fileName_;
}

std::string AutostartEntry::desktopEntryText() const {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << displayName_ << "\n"
         << "Exec=" << quoteExecArgument(program_.string()) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

// Scans the file for a line that switches the entry off and returns at the first one, so no later
// line can switch it on again. A file that opens but holds no such line counts as enabled, even
// when it is empty.
bool AutostartEntry::isEnabled() const {
    std::ifstream in(path());
    if (!in) return false;
    bool inMainGroup = false;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other group header clears the flag, so a Hidden=true under an action group, for
            // example, has no effect.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        // Splits at the first equals sign; both halves are trimmed, so "Hidden = true" gives the
        // key Hidden and the value true. The comparisons below are case-sensitive.
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = trim(line.substr(0, equals));
        auto value = trim(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

std::optional<std::string> AutostartEntry::setEnabled(bool enabled) const {
    if (!enabled) {
        std::error_code error;
        // Removing a missing entry sets no error, so disabling twice succeeds; this overload
        // reports failures through `error` instead of throwing.
        std::filesystem::remove(path(), error);
        if (error) return error.message();
        return std::nullopt;
    }
    // Rewrites the whole entry, which also drops a Hidden=true line that an existing file held.
    return writeFileAtomically(path(), desktopEntryText(), 0644, 0755);
}

}  // namespace korvel::platform
