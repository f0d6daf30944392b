// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent_app/core/StatusLabel.h"

#include <QFont>

class QLabel;
class QWidget;

// Fonts and colours shared by the window's parts.
namespace korvel::WidgetStyle {

QFont scaled(const QFont& font, double factor);
QFont monospaced(double pointSize);

// Text colour of a label (its window text in every colour group).
void setTextTone(QLabel& label, StatusLabel::Tone tone);

// A label that wraps, in footnote size and the given tone.
QLabel* footnote(QWidget* parent, StatusLabel::Tone tone);

// Lets the user select (and so copy) a label's text.
void makeSelectable(QLabel& label);

}  // namespace korvel::WidgetStyle
