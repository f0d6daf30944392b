// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvel::platform {

// The XDG autostart entry ($XDG_CONFIG_HOME/autostart/<fileName>) that desktop sessions use to
// start a program at login.
class AutostartEntry {
  public:
    AutostartEntry(std::string fileName, std::string displayName, std::filesystem::path program);

    std::filesystem::path path() const;

    // True when the entry exists and is not switched off inside (Hidden=true or
    // X-GNOME-Autostart-enabled=false).
    bool isEnabled() const;

    // Writes or removes the entry; the error's description on failure.
    std::optional<std::string> setEnabled(bool enabled) const;

    // The entry's text; exposed for tests.
    std::string desktopEntryText() const;

  private:
    std::string fileName_;
    std::string displayName_;
    std::filesystem::path program_;
};

}  // namespace korvel::platform
