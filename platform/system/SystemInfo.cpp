// SPDX-License-Identifier: Apache-2.0
#include "platform/system/SystemInfo.h"

#include "platform/storage/Files.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <climits>

namespace korvel::platform::SystemInfo {

namespace {

constexpr std::size_t maxFileSize = 64 * 1024;

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Resolves shell quoting of one value: '...' is literal; inside "..." a backslash escapes only
// $ ` " \ (elsewhere it stays); outside quotes a backslash escapes any character.
std::optional<std::string> unquote(std::string_view value) {
    std::string result;
    std::size_t i = 0;
    while (i < value.size()) {
        char c = value[i++];
        if (c == '\'') {
            auto close = value.find('\'', i);
            if (close == std::string_view::npos) return std::nullopt;
            result.append(value.substr(i, close - i));
            i = close + 1;
        } else if (c == '"') {
            while (true) {
                if (i >= value.size()) return std::nullopt;
                char d = value[i++];
                if (d == '"') break;
                if (d == '\\' && i < value.size() &&
                    std::string_view("$`\"\\").find(value[i]) != std::string_view::npos) {
                    d = value[i++];
                }
                result.push_back(d);
            }
        } else if (c == '\\' && i < value.size()) {
            result.push_back(value[i++]);
        } else {
            result.push_back(c);
        }
    }
    return result;
}

std::optional<std::string> readFirst(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (auto text = Files::read(path, maxFileSize)) return text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> assignedValue(std::string_view fileText, std::string_view key) {
    std::optional<std::string> found;
    while (!fileText.empty()) {
        auto end = fileText.find('\n');
        std::string_view line = trimmed(fileText.substr(0, end));
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);

        if (line.empty() || line.front() == '#') continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != key) continue;
        found = unquote(trimmed(line.substr(equals + 1)));
    }
    return found;
}

std::string computerName(std::string_view machineInfoText, std::string_view hostName) {
    auto pretty = assignedValue(machineInfoText, "PRETTY_HOSTNAME");
    if (pretty && !pretty->empty()) return *pretty;
    if (!hostName.empty()) return std::string(hostName);
    return "Linux";
}

std::string versionText(std::string_view osReleaseText, std::string_view kernelRelease) {
    auto pretty = assignedValue(osReleaseText, "PRETTY_NAME");
    std::string name = pretty && !pretty->empty() ? *pretty : "Linux";
    return name + " (Linux " + std::string(kernelRelease) + ")";
}

std::string computerName() {
    std::string machineInfo = readFirst({"/etc/machine-info"}).value_or("");
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return computerName(machineInfo, host);
}

std::string versionText() {
    std::string osRelease = readFirst({"/etc/os-release", "/usr/lib/os-release"}).value_or("");
    struct utsname system {};
    if (::uname(&system) != 0) return versionText(osRelease, "");
    return versionText(osRelease, system.release);
}

}  // namespace korvel::platform::SystemInfo
