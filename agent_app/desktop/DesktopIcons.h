// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent_app/core/StatusLabel.h"

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include <string>

namespace korvel::DesktopIcons {

// The application and tray icon: the installed theme icon "korvel-agent", else our own.
QIcon appIcon();

// "Copy" for the address buttons: the theme's "edit-copy", else our own.
QIcon copyIcon();

// A status symbol by its name in StatusLabel ("checkmark.seal.fill", "xmark.octagon.fill",
// "hourglass", "pause.circle"), painted in one colour at `size` pixels: the theme's symbolic
// icon when there is one, else our own. An unknown name gives a null pixmap.
QPixmap statusSymbol(const std::string& symbol, const QColor& color, int size);

// The colour of a status tone; the secondary one follows the palette.
QColor toneColor(StatusLabel::Tone tone, const QPalette& palette);

}  // namespace korvel::DesktopIcons
