// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/WidgetStyle.h"

#include "agent_app/desktop/DesktopIcons.h"

#include <QFontDatabase>
#include <QLabel>

namespace korvel::WidgetStyle {

QFont scaled(const QFont& font, double factor) {
    QFont result = font;
    result.setPointSizeF(font.pointSizeF() * factor);
    return result;
}

QFont monospaced(double pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (pointSize > 0) font.setPointSizeF(pointSize);
    return font;
}

void setTextTone(QLabel& label, StatusLabel::Tone tone) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, DesktopIcons::toneColor(tone, palette));
    label.setPalette(palette);
}

QLabel* footnote(QWidget* parent, StatusLabel::Tone tone) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(scaled(label->font(), 0.85));
    setTextTone(*label, tone);
    return label;
}

void makeSelectable(QLabel& label) {
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

}  // namespace korvel::WidgetStyle
