// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::platform {

// Replaces `path` with `contents` so that readers see either the old or the new file, never a
// part: a temporary file in the same directory is written, flushed to disk and renamed over
// the target. Missing parent directories are created with `directoryMode`. Returns the error's
// description on failure, in which case the previous file is untouched.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               const std::string& contents, mode_t fileMode,
                                               mode_t directoryMode);

}  // namespace korvel::platform
