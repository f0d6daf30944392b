// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/AgentWindow.h"

#include "Common/text/VisibleText.h"
#include "agent_app/desktop/DesktopIcons.h"
#include "agent_app/desktop/WidgetStyle.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvel {
namespace {

// Builds a fixed-width window once and afterwards refreshes it from the host. The constructor
// creates the header and three groups, registers with the host and renders; render() takes a new
// WindowContent and writes it into the widgets that the build methods stored in members, so those
// must run first. Input goes the other way: toggles and buttons call the host or the callbacks in
// actions_, and the toggles then render again to show what the host holds. fieldWidth() and
// fitCode() compute widths from the margins, so the layout numbers depend on one another.
constexpr int kWidth = 520;
constexpr double kCodePointSize = 30;
constexpr double kCodeMinimumScale = 0.6;
constexpr int kSymbolSize = 16;

using Tone = StatusLabel::Tone;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Hands back two things: the box as the result, for the caller to place, and its inner layout
// through content, for the caller to fill. The box belongs to parent and the layout to the box, so
// neither is deleted by hand. The margin of 6 is counted again in fieldWidth() and fitCode().
QGroupBox* group(QWidget* parent, const QString& title, int spacing, QVBoxLayout*& content) {
    auto* box = new QGroupBox(title, parent);
    content = new QVBoxLayout(box);
    content->setSpacing(spacing);
    content->setContentsMargins(6, 6, 6, 6);
    return box;
}

}  // namespace

AgentWindow::AgentWindow(AgentHost& host, DesktopFacts facts, Actions actions)
    : host_(host), facts_(std::move(facts)), actions_(std::move(actions)) {
    setObjectName("agentWindow");
    setWindowTitle(AgentTexts::title);
    setWindowIcon(DesktopIcons::appIcon());
    setFixedWidth(kWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(18);
    // The side margins of 24 are part of the width sums in fieldWidth() and fitCode(); change them
    // together.
    layout->setContentsMargins(24, 24, 24, 24);
    buildHeader(layout);
    buildGeneralGroup(layout);
    buildPairingGroup(layout);
    buildSettingsGroup(layout);

    quitButton_ = new QPushButton("Beenden", this);
    quitButton_->setObjectName("quit");
    // Hidden until setQuitButtonVisible() asks for it; the shortcut below works either way.
    quitButton_->setVisible(false);
    connect(quitButton_, &QPushButton::clicked, this, [this] { actions_.quit(); });
    layout->addWidget(quitButton_, 0, Qt::AlignRight);

    auto* quitAction = new QAction("Beenden", this);
    quitAction->setObjectName("quitAction");
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitAction, &QAction::triggered, this, [this] { actions_.quit(); });
    // A shortcut works only once its action belongs to a widget, so the action is added although
    // no menu shows it.
    addAction(quitAction);
    // Closing only hides the window; the agent keeps running.
    auto* closeAction = new QAction("Fenster schließen", this);
    closeAction->setObjectName("closeAction");
    closeAction->setShortcut(QKeySequence::Close);
    connect(closeAction, &QAction::triggered, this, [this] { close(); });
    addAction(closeAction);

    // The observer is not removed when the window goes, so it holds a QPointer, which turns null
    // on destruction, and a later report does nothing.
    host_.observe([window = QPointer<AgentWindow>(this)](AgentHost::Property) {
        if (window) window->render();
    });
    // The widgets have no content until this first call, which must come after all the build
    // methods because it dereferences their members.
    render();
}

void AgentWindow::buildHeader(QVBoxLayout* layout) {
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel(this);
    // The icon is as high as a line of text in a font scaled by 34 over the window's point size,
    // for example by 3.4 at 10 points.
    int iconSize = QFontMetrics(WidgetStyle::scaled(font(), 34.0 / font().pointSizeF())).height();
    icon->setPixmap(DesktopIcons::appIcon().pixmap(iconSize, iconSize));
    header->addWidget(icon, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(AgentTexts::title, this);
    title->setObjectName("title");
    QFont titleFont = WidgetStyle::scaled(font(), 1.6);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* subtitle = new QLabel(AgentTexts::subtitle, this);
    subtitle->setObjectName("subtitle");
    WidgetStyle::setTextTone(*subtitle, Tone::secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    layout->addLayout(header);
}

void AgentWindow::buildGeneralGroup(QVBoxLayout* layout) {
    QVBoxLayout* content = nullptr;
    layout->addWidget(group(this, {}, 12, content));

    enabledToggle_ = new QCheckBox("Agent aktiv", this);
    enabledToggle_->setObjectName("enabledToggle");
    // clicked comes from the user's action and not from setChecked(), so render() can set the
    // toggle without calling the host again. The same holds for the other two toggles.
    connect(enabledToggle_, &QCheckBox::clicked, this, [this](bool checked) {
        host_.setEnabled(checked);
        // Qt has already flipped the box; rendering puts it back to the host's value if the host
        // did not take the change.
        render();
    });
    content->addWidget(enabledToggle_);

    rows_ = new QFormLayout;
    rows_->setLabelAlignment(Qt::AlignLeft);
    auto* status = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    statusSymbol_ = new QLabel(status);
    statusSymbol_->setObjectName("statusSymbol");
    statusText_ = new QLabel(status);
    statusText_->setObjectName("statusText");
    // QLabel otherwise guesses the format, and an error text that looks like markup would be
    // rendered as rich text.
    statusText_->setTextFormat(Qt::PlainText);
    // A long error wraps and makes the window taller, which render() allows for when it sets the
    // height.
    statusText_->setWordWrap(true);
    statusLayout->addWidget(statusSymbol_);
    statusLayout->addWidget(statusText_, 1);
    rows_->addRow("Status", status);

    name_ = new QLabel(this);
    name_->setObjectName("name");
    WidgetStyle::makeOneLine(*name_);
    WidgetStyle::makeSelectable(*name_);
    rows_->addRow("Name im Netz", name_);

    addresses_ = new QWidget(this);
    addresses_->setObjectName("addresses");
    // Stays empty here; renderAddresses() fills it on every render.
    addressRows_ = new QVBoxLayout(addresses_);
    addressRows_->setContentsMargins(0, 0, 0, 0);
    addressRows_->setSpacing(2);
    rows_->addRow("Adresse", addresses_);

    lastTarget_ = new QLabel(this);
    lastTarget_->setObjectName("lastTarget");
    lastTarget_->setFont(WidgetStyle::monospaced(font().pointSizeF()));
    WidgetStyle::makeOneLine(*lastTarget_);
    WidgetStyle::makeSelectable(*lastTarget_);
    rows_->addRow("Letzte Anfrage", lastTarget_);

    watch_ = new QLabel(this);
    watch_->setObjectName("watch");
    WidgetStyle::makeOneLine(*watch_);
    WidgetStyle::makeSelectable(*watch_);
    rows_->addRow(AgentTexts::watchRow, watch_);
    content->addLayout(rows_);
}

void AgentWindow::buildPairingGroup(QVBoxLayout* layout) {
    QVBoxLayout* content = nullptr;
    layout->addWidget(group(this, "Kopplung", 10, content));

    code_ = new QLabel(this);
    code_->setObjectName("code");
    code_->setTextFormat(Qt::PlainText);
    QFont codeFont = WidgetStyle::monospaced(kCodePointSize);
    codeFont.setWeight(QFont::DemiBold);
    code_->setFont(codeFont);
    WidgetStyle::makeSelectable(*code_);
    content->addWidget(code_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* copy = new QPushButton("Kopieren", this);
    copy->setObjectName("copyCode");
    // Asks the host at the moment of the click, so the copy does not depend on what the label
    // shows.
    connect(copy, &QPushButton::clicked, this, [this] { actions_.copy(host_.code()); });
    auto* regenerate = new QPushButton("Neu erzeugen", this);
    regenerate->setObjectName("regenerateCode");
    // There is no render() here, unlike in the toggles: the new code appears when the host reports
    // the change to the observer.
    connect(regenerate, &QPushButton::clicked, this, [this] { host_.regenerateCode(); });
    buttons->addWidget(copy);
    buttons->addWidget(regenerate);
    buttons->addStretch(1);
    content->addLayout(buttons);

    auto* hint = WidgetStyle::footnote(this, Tone::secondary);
    hint->setObjectName("pairingHint");
    hint->setText(AgentTexts::pairingHint);
    content->addWidget(hint);
}

void AgentWindow::buildSettingsGroup(QVBoxLayout* layout) {
    QVBoxLayout* content = nullptr;
    layout->addWidget(group(this, {}, 8, content));

    loginToggle_ = new QCheckBox("Beim Anmelden starten", this);
    loginToggle_->setObjectName("loginToggle");
    connect(loginToggle_, &QCheckBox::clicked, this, [this](bool checked) {
        host_.setLaunchesAtLogin(checked);
        render();  // a failed change leaves the host's value, which the toggle shows again
    });
    content->addWidget(loginToggle_);

    loginError_ = WidgetStyle::footnote(this, Tone::error);
    loginError_->setObjectName("loginError");
    content->addWidget(loginError_);

    toolkitToggle_ = new QCheckBox(AgentTexts::toolkitToggle, this);
    toolkitToggle_->setObjectName("toolkitToggle");
    connect(toolkitToggle_, &QCheckBox::clicked, this, [this](bool checked) {
        host_.setToolkitAllowed(checked);
        render();
    });
    content->addWidget(toolkitToggle_);

    explanation_ = WidgetStyle::footnote(this, Tone::secondary);
    explanation_->setObjectName("explanation");
    content->addWidget(explanation_);
}

// Writes the whole state each time, whichever property changed, so no widget can keep an old
// value. The order matters in two places: the code is fitted after its text is set, and the height
// is computed last.
void AgentWindow::render() {
    auto content = windowContent(host_, facts_);

    enabledToggle_->setChecked(content.isEnabled);
    enabledToggle_->setEnabled(content.enabledToggleEnabled);

    // The color is looked up in the current palette on every render, so it is not stored anywhere.
    QColor tone = DesktopIcons::toneColor(content.status.tone, palette());
    statusSymbol_->setPixmap(DesktopIcons::statusSymbol(content.status.symbol, tone, kSymbolSize));
    // A pixmap does not tell which symbol it was drawn from, so the name is kept on the label as a
    // dynamic property.
    statusSymbol_->setProperty("symbol", qt(content.status.symbol));
    // An error's text may quote what came from outside.
    statusText_->setText(qt(UnicodeText::visible(content.status.text)));
    WidgetStyle::setTextTone(*statusText_, content.status.tone);

    renderAddresses(content);
    // The whole row is hidden, its label included; an empty field alone would leave "Letzte
    // Anfrage" standing.
    rows_->setRowVisible(lastTarget_, content.lastTarget.has_value());
    WidgetStyle::setOneLineText(*name_, content.name, fieldWidth());
    WidgetStyle::setOneLineText(*lastTarget_, content.lastTarget.value_or(""), fieldWidth());
    rows_->setRowVisible(watch_, content.watch.has_value());
    WidgetStyle::setOneLineText(*watch_, content.watch.value_or(""), fieldWidth());

    code_->setText(qt(content.code));
    fitCode();

    loginToggle_->setChecked(content.launchesAtLogin);
    loginError_->setText(qt(UnicodeText::visible(content.loginError.value_or(""))));
    loginError_->setVisible(content.loginError.has_value());
    toolkitToggle_->setChecked(content.toolkitAllowed);
    explanation_->setText(qt(content.explanation));

    // The height follows the content at the fixed width (wrapped texts included).
    if (auto* top = layout()) {
        // Wrapped labels need a height that depends on the width, which the plain size hint does
        // not give; it serves only when no item in the layout has such a dependency.
        setFixedHeight(top->hasHeightForWidth() ? top->totalHeightForWidth(kWidth)
                                                : top->totalSizeHint().height());
    }
}

void AgentWindow::renderAddresses(const WindowContent& content) {
    // takeAt() removes the item and passes it to the caller, and returns null once the layout is
    // empty, which ends the loop. An item does not own its widget, so both are deleted; the row's
    // labels and button go with it as its children.
    while (auto* item = addressRows_->takeAt(0)) {
        delete item->widget();  // never the sender: copying does not re-render
        delete item;
    }
    if (content.addresses.empty()) {
        auto* none = new QLabel(AgentTexts::noNetwork, addresses_);
        none->setObjectName("noNetwork");
        WidgetStyle::setTextTone(*none, Tone::secondary);
        addressRows_->addWidget(none);
        return;
    }
    for (const auto& address : content.addresses) {
        auto* row = new QWidget(addresses_);
        row->setObjectName("addressRow");
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        // Addresses and interface names are short (an interface name has at most 15 bytes).
        auto* text = new QLabel(qt(UnicodeText::visible(address.text)), row);
        text->setObjectName("addressText");
        text->setTextFormat(Qt::PlainText);
        text->setFont(WidgetStyle::monospaced(font().pointSizeF()));
        WidgetStyle::makeSelectable(*text);
        auto* interface = new QLabel(qt(UnicodeText::visible(address.interface)), row);
        interface->setObjectName("addressInterface");
        interface->setTextFormat(Qt::PlainText);
        interface->setFont(WidgetStyle::scaled(font(), 0.8));
        WidgetStyle::setTextTone(*interface, Tone::secondary);
        auto* copy = new QToolButton(row);
        copy->setObjectName("copyAddress");
        copy->setAutoRaise(true);
        copy->setIcon(DesktopIcons::copyIcon());
        copy->setToolTip(AgentTexts::copyAddress);
        copy->setAccessibleName(AgentTexts::copyAddress);
        // The lambda keeps its own copy of the text because content is gone after the render. It
        // copies the address as the host facts gave it, not the visible() form in the label.
        connect(copy, &QToolButton::clicked, this,
                [this, text = address.text] { actions_.copy(text); });
        rowLayout->addWidget(text);
        rowLayout->addWidget(interface);
        rowLayout->addWidget(copy);
        rowLayout->addStretch(1);
        addressRows_->addWidget(row);
    }
}

// The width of the rows' fields (right of "Letzte Anfrage" and the other row labels), for
// texts that are set before the layout has given their labels a width.
int AgentWindow::fieldWidth() const {
    int labels = 0;
    for (int row = 0; row < rows_->rowCount(); ++row) {
        // A row may have no label item, or one that is not a widget. Hidden rows are counted too,
        // so the width stays the same when a row appears or disappears.
        if (auto* item = rows_->itemAt(row, QFormLayout::LabelRole); item && item->widget()) {
            labels = std::max(labels, item->widget()->sizeHint().width());
        }
    }
    // Window width less the window margins, the group margins, the group's frame, the widest label
    // and the gap. With a frame of 1, labels of 100 and a gap of 6 that is 520 - 48 - 12 - 2 - 100
    // - 6 = 352. Qt may report a negative spacing when the style has no single value; max() keeps
    // that from widening the field.
    return kWidth - 2 * 24 - 2 * 6 - 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) -
           labels - std::max(0, rows_->horizontalSpacing());
}

// The code stays on one line: its font shrinks to fit the width, down to 0.6 of its size.
void AgentWindow::fitCode() {
    int available = code_->contentsRect().width();
    // Before the window is shown the label has no laid-out width to rely on, so the width is
    // computed as in fieldWidth(), without the row labels.
    if (available <= 0 || !code_->isVisible()) {
        available =
            kWidth - 2 * 24 - 2 * 6 - 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    }
    QFont font = code_->font();
    // Tries 30, 29 and so on down to 18 points (30 * 0.6) and stops at the first that fits; if
    // none does, 18 stays. Starting from the full size each time lets the font grow again when a
    // shorter code or more room allows it.
    for (double size = kCodePointSize; size >= kCodePointSize * kCodeMinimumScale; size -= 1) {
        font.setPointSizeF(size);
        if (QFontMetrics(font).horizontalAdvance(code_->text()) <= available) break;
    }
    code_->setFont(font);
}

void AgentWindow::setQuitButtonVisible(bool visible) {
    quitButton_->setVisible(visible);
    // The height is fixed, so it has to be computed again to make room for the button or to take
    // the room back.
    render();
}

void AgentWindow::present() {
    show();
    // show() does not restore a minimized window, so that flag is cleared; the other state flags
    // are kept.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void AgentWindow::closeEvent(QCloseEvent* event) {
    event->accept();  // hides the window; the agent keeps running
    // closed may be left unset, and calling an empty std::function throws. copy and quit are
    // called without such a test, so they must be set.
    if (actions_.closed) actions_.closed();
}

void AgentWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // An earlier fit may have used the computed width while the window was hidden; a new size
    // calls for a new fit.
    fitCode();
}

}  // namespace korvel
