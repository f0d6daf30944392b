// SPDX-License-Identifier: Apache-2.0
#include "platform/system/OpenFileLimit.h"

#include <cerrno>
#include <cstring>

namespace korvel::platform {

OpenFileLimit raiseOpenFileLimit() {
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return {std::nullopt, std::strerror(errno)};
    if (limits.rlim_cur == limits.rlim_max) return {limits.rlim_cur, {}};
    rlimit raised{limits.rlim_max, limits.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return {limits.rlim_cur, std::strerror(errno)};
    return {raised.rlim_cur, {}};
}

}  // namespace korvel::platform
