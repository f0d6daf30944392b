// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/SettingsFile.h"

#include "platform/storage/AtomicFile.h"
#include "platform/storage/Files.h"
#include "platform/storage/XdgPaths.h"

#include <nlohmann/json.hpp>

namespace korvel::platform {

namespace {

// Keeps settings as one JSON object in a file and holds nothing in memory but the path. Each
// getter loads the file anew, so it sees changes made by other processes, at the price of a read
// and a parse per call. The setter loads the object, changes one key and replaces the file, which
// keeps the other keys.
constexpr std::size_t maxSettingsSize = 1024 * 1024;

nlohmann::json load(const std::filesystem::path& path) {
    auto text = Files::read(path, maxSettingsSize);
    if (!text) return nlohmann::json::object();
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // ends in the empty object below.
    auto document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return nlohmann::json::object();
    return document;
}

}  // namespace

SettingsFile SettingsFile::forUser(std::string_view application) {
    return SettingsFile(xdgConfigHome() / application / "settings.json");
}

std::optional<bool> SettingsFile::boolValue(std::string_view key) const {
    auto document = load(path_);
    auto it = document.find(key);
    // Types are not converted: 1 or "true" counts as no value, like a missing key.
    if (it == document.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> SettingsFile::stringValue(std::string_view key) const {
    auto document = load(path_);
    auto it = document.find(key);
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> SettingsFile::stringList(std::string_view key) const {
    auto document = load(path_);
    auto it = document.find(key);
    if (it == document.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : *it) {
        // One element that is not a string voids the whole list, while an empty array gives an
        // empty list rather than nullopt.
        if (!element.is_string()) return std::nullopt;
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

bool SettingsFile::setBool(std::string_view key, bool value) {
    auto document = load(path_);
    document[std::string(key)] = value;
    if (!Files::ensurePrivateDirectory(path_.parent_path())) return false;
    std::string text =
        document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return !writeFileAtomically(path_, text, 0600, 0700);
}

}  // namespace korvel::platform
