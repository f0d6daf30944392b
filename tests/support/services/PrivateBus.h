// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::test {

// The configuration of a private dbus-daemon listening on `socket`, of bus type `type`
// ("system" or "session"), that anyone may use and own names on: only tests are on it. It
// activates no services, so nothing starts behind a test's back (no keyring prompter, say).
std::string privateBusConfig(std::string_view type, const std::filesystem::path& socket);

}  // namespace korvel::test
