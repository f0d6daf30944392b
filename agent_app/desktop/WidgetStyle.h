// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent_app/core/StatusLabel.h"

#include <QFont>
#include <QString>

#include <string>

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

// A label for text from outside (a request's target, the computer's name, an address, an
// error's details): plain text, never markup, on one line whose length never sets the
// window's size.
void makeOneLine(QLabel& label);
// Shows `text` in such a label: control characters and direction overrides made visible,
// then elided at the end to the label's width (`fallbackWidth` while the layout has not given
// it one yet); it is elided again whenever its width changes. The whole text stays in the
// label's "fullText" property.
void setOneLineText(QLabel& label, const std::string& text, int fallbackWidth);
void elideOneLineText(QLabel& label, int fallbackWidth);

}  // namespace korvel::WidgetStyle
