// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::platform {

// Replaces `path` with `contents` so that readers see either the old or the new file, never a
// part: a temporary file in the same directory is written, flushed to disk and renamed over
// the target, and the directory is flushed too, so that after a crash the name leads to the new
// file and not back to the old one. Missing parent directories are created with
// `directoryMode`. Returns the error's description on failure; the previous file is then
// untouched, except when only the final flush of the directory failed: the new file is then in
// place but may not survive a crash.
// Flushes a directory's entries (a rename, a removal) to disk; the error's description when
// that fails.
std::optional<std::string> syncDirectory(const std::filesystem::path& directory);

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               const std::string& contents, mode_t fileMode,
                                               mode_t directoryMode);

}  // namespace korvel::platform
