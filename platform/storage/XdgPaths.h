// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>

namespace korvel::platform {

// Base directories of the XDG Base Directory specification, with their documented defaults
// under $HOME when the variables are unset, empty or not absolute.
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();

}  // namespace korvel::platform
