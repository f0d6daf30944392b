// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// The user's settings: one JSON object in a file, replaced atomically on every change.
class SettingsFile {
  public:
    explicit SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

    // $XDG_CONFIG_HOME/<application>/settings.json.
    static SettingsFile forUser(std::string_view application);

    // The boolean stored under `key`; nothing when the file, the key or a boolean value is
    // missing (the caller decides the default).
    std::optional<bool> boolValue(std::string_view key) const;
    // The text stored under `key`; nothing when the file, the key or a text value is missing.
    std::optional<std::string> stringValue(std::string_view key) const;
    // The texts stored under `key` as an array; nothing when the file, the key or an array is
    // missing, or when an element is not a text.
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    // Stores `value` under `key`, keeping the other settings; a file that is not a JSON object
    // is replaced. False when the file could not be written.
    bool setBool(std::string_view key, bool value);

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace korvel::platform
