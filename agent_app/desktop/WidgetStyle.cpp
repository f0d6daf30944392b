// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/WidgetStyle.h"

#include "Common/text/VisibleText.h"
#include "agent_app/desktop/DesktopIcons.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QSizePolicy>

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
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(scaled(label->font(), 0.85));
    setTextTone(*label, tone);
    return label;
}

void makeSelectable(QLabel& label) {
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

namespace {

// Elides a one-line label's text again whenever the layout changes its width.
class OneLineElider : public QObject {
  public:
    explicit OneLineElider(QLabel& label) : QObject(&label), label_(label) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &label_ && event->type() == QEvent::Resize) {
            elideOneLineText(label_, label_.contentsRect().width());
        }
        return false;
    }

  private:
    QLabel& label_;
};

}  // namespace

void makeOneLine(QLabel& label) {
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(false);
    // The layout gives the label its width; the text's length never asks for more.
    label.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label.setMinimumWidth(0);
    label.installEventFilter(new OneLineElider(label));
}

void setOneLineText(QLabel& label, const std::string& text, int fallbackWidth) {
    label.setProperty("fullText", QString::fromStdString(UnicodeText::visible(text)));
    elideOneLineText(label, fallbackWidth);
}

void elideOneLineText(QLabel& label, int fallbackWidth) {
    QString full = label.property("fullText").toString();
    int width = label.isVisible() && label.testAttribute(Qt::WA_Resized)
                    ? label.contentsRect().width()
                    : fallbackWidth;
    label.setText(QFontMetrics(label.font()).elidedText(full, Qt::ElideRight, width));
}

}  // namespace korvel::WidgetStyle
