// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// File names of the per-network history files.
namespace korvel::HistoryFileName {

// The older naming: numeric characters and "." stay, every other character becomes "_", then
// ".json" (192.168.1.0/24 -> 192.168.1.0_24.json). It is lossy: 192.168.1.0-24 lands in the same
// file, and so do fd00::/8 and fe00::/8, so it is only read, never chosen for a new file.
std::string lossy(std::string_view network);

// A name that no other network text shares. A text of ASCII digits and dots starting with a
// digit, with at most one "/", keeps the older name (where "_" can only have been "/");
// any other text is percent-encoded (every byte but ASCII letters, digits, "-" and a "." that
// is not the first character), which never yields "_" and so never meets an older name.
std::string reversible(std::string_view network);

}  // namespace korvel::HistoryFileName
