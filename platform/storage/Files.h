// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whole-file reads of small files and private directories (writing: AtomicFile.h).
namespace korvel::platform::Files {

enum class Symlinks { follow, refuse };

// The whole content of `path`, or nothing when it cannot be opened or read, is not a regular
// file, or holds more than `maxBytes`.
std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes,
                                Symlinks symlinks = Symlinks::follow);
// The same, with the reason when there is no content: the errno value of the failed call,
// EINVAL for a file that is not regular, EFBIG for one of more than `maxBytes`. The string
// has at least `spareCapacity` bytes of room past the content unless the file grew while it
// was read, so that a parser's padding can be appended without a copy.
Expected<std::string, int> readReporting(const std::filesystem::path& path, std::size_t maxBytes,
                                         Symlinks symlinks = Symlinks::follow,
                                         std::size_t spareCapacity = 0);

// Creates `directory` (and missing parents) and makes it accessible to its owner only (0700).
// False when it cannot be created, is not a directory, or its mode cannot be set.
bool ensurePrivateDirectory(const std::filesystem::path& directory);

}  // namespace korvel::platform::Files
