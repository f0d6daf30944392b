// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/DesktopIcons.h"

#include <QPainter>

#include <initializer_list>

// Outside any namespace, as Qt's resource initialiser requires. The icons live in a static
// library, whose resource registration the linker would otherwise drop.
static void initIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace korvel::DesktopIcons {
namespace {

QIcon themedOr(std::initializer_list<const char*> themeNames, const char* resource) {
    static const bool registered = (initIconResources(), true);
    (void)registered;
    for (const char* name : themeNames) {
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    }
    return QIcon(QString(":/icons/") + resource);
}

struct SymbolSource {
    const char* symbol;
    std::initializer_list<const char*> themeNames;  // symbolic ones: single-coloured, tintable
    const char* resource;
};

const SymbolSource kSymbols[] = {
    {"checkmark.seal.fill",
     {"emblem-ok-symbolic", "emblem-default-symbolic"},
     "checkmark-seal.svg"},
    {"xmark.octagon.fill", {"dialog-error-symbolic"}, "octagon-x.svg"},
    {"hourglass", {}, "hourglass.svg"},
    {"pause.circle", {"media-playback-pause-symbolic"}, "pause-circle.svg"},
};

}  // namespace

QIcon appIcon() {
    return themedOr({"korvel-agent"}, "korvel-agent.svg");
}

QIcon copyIcon() {
    return themedOr({"edit-copy-symbolic", "edit-copy"}, "copy.svg");
}

QPixmap statusSymbol(const std::string& symbol, const QColor& color, int size) {
    for (const auto& source : kSymbols) {
        if (symbol != source.symbol) continue;
        QPixmap pixmap = themedOr(source.themeNames, source.resource).pixmap(size, size);
        // Keep the shape (alpha), take the colour: the symbol shows the status's tone.
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        return pixmap;
    }
    return {};
}

QColor toneColor(StatusLabel::Tone tone, const QPalette& palette) {
    switch (tone) {
        case StatusLabel::Tone::error:
            return QColor(0xd3, 0x2f, 0x2f);
        case StatusLabel::Tone::ok:
            return QColor(0x2e, 0x8b, 0x3e);
        case StatusLabel::Tone::secondary:
            break;
    }
    // Between text and background, opaque, so that a symbol painted in it keeps its shape.
    QColor text = palette.color(QPalette::WindowText);
    QColor background = palette.color(QPalette::Window);
    auto mix = [](int a, int b) { return (a * 55 + b * 45) / 100; };
    return QColor(mix(text.red(), background.red()), mix(text.green(), background.green()),
                  mix(text.blue(), background.blue()));
}

}  // namespace korvel::DesktopIcons
