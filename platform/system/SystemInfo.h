// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The computer's name and the operating system's version text, as the agent shows them to its
// clients. The parsing functions take file contents so that they can be tested on any text.
namespace korvel::platform::SystemInfo {

// The value assigned to `key` in a file of shell-style KEY=value lines, as /etc/os-release and
// /etc/machine-info hold them: quotes are removed and backslash escapes resolved; comments and
// blank lines are ignored; a later assignment wins. Nothing when the key is not assigned or its
// value has an unterminated quote.
std::optional<std::string> assignedValue(std::string_view fileText, std::string_view key);

// PRETTY_HOSTNAME from the text of /etc/machine-info when it is not empty, else `hostName` when
// that is not empty, else "Linux".
std::string computerName(std::string_view machineInfoText, std::string_view hostName);

// PRETTY_NAME from the text of os-release (default "Linux"), a space, and "(Linux <release>)".
std::string versionText(std::string_view osReleaseText, std::string_view kernelRelease);

// The values of the running system.
std::string computerName();
std::string versionText();

}  // namespace korvel::platform::SystemInfo
