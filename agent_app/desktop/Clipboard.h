// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace korvel {

// Replaces the clipboard's content with `text` as plain text.
void copyToClipboard(const std::string& text);

}  // namespace korvel
