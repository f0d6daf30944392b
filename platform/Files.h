#pragma once

#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Small, whole-file reads and crash-safe replacement of files.
namespace korvel::platform::Files {

enum class Symlinks { follow, refuse };

// The whole content of `path`, or nothing when it cannot be opened or read, is not a regular
// file, or holds more than `maxBytes`.
std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes,
                                Symlinks symlinks = Symlinks::follow);

// Replaces `path` with `data` so that readers see either the old or the new content, also after
// a crash: the data goes to a temporary file in the same directory, which is flushed to disk and
// renamed over `path`; then the directory is flushed. The file gets `mode`. False on any failure,
// in which case `path` is unchanged.
bool replaceAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Creates `directory` (and missing parents) and makes it accessible to its owner only (0700).
// False when it cannot be created, is not a directory, or its mode cannot be set.
bool ensurePrivateDirectory(const std::filesystem::path& directory);

}  // namespace korvel::platform::Files
