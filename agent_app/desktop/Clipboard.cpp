// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace korvel {

// Clears the clipboard, then sets the text, read as UTF-8; the X11 selection is left alone.
void copyToClipboard(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

}  // namespace korvel
