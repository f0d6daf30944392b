// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace korvel::UnicodeText {

// Text from outside (names from DNS and DNS-SD, a peer's messages, vendor lists, requests) as it
// may be shown on a terminal, in the journal or in a one-line label: every character that
// steers the display instead of showing itself is written as an escape, so the text can neither
// move the cursor, set a title, clear the screen, start a forged line nor reverse what follows.
// - C0 controls, DEL and bytes of ill-formed UTF-8 become `\x1b` (two lowercase hex digits);
// - C1 controls, the bidirectional embeddings, overrides and isolates (U+202A–U+202E,
//   U+2066–U+2069) and the line and paragraph separators become `\u202e`;
// - a backslash becomes `\\`, so that an escape in the result always stands for what it says.
// Every other character, letters of any script included, stays as it is.
std::string visible(std::string_view bytes);

}  // namespace korvel::UnicodeText
