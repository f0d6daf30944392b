// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace korvel::platform {
namespace {

std::filesystem::path home() {
    if (const char* value = std::getenv("HOME"); value && *value) return value;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::filesystem::path fromVariable(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value && *value) {
        std::filesystem::path path(value);
        if (path.is_absolute()) return path;
    }
    return home() / fallbackUnderHome;
}

}  // namespace

std::filesystem::path xdgConfigHome() {
    return fromVariable("XDG_CONFIG_HOME", ".config");
}
std::filesystem::path xdgDataHome() {
    return fromVariable("XDG_DATA_HOME", ".local/share");
}

}  // namespace korvel::platform
