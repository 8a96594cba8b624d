#include "ui/gui/panel_style.h"

#include <QFontDatabase>
#include <QWidget>

namespace zelvo::ui::style {

namespace {

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(alpha);
    return c;
}

}  // namespace

bool isDark(const QPalette& p) {
    return p.color(QPalette::Window).lightnessF() < 0.5;
}

QColor windowBackground(const QPalette& p) {
    return p.color(QPalette::Window);
}

QColor textBackground(const QPalette& p) {
    return p.color(QPalette::Base);
}

QColor separator(const QPalette& p) {
    return withAlpha(p.color(QPalette::WindowText), isDark(p) ? 0.22 : 0.14);
}

QColor primaryText(const QPalette& p) {
    return p.color(QPalette::WindowText);
}

QColor secondaryText(const QPalette& p) {
    return withAlpha(p.color(QPalette::WindowText), isDark(p) ? 0.62 : 0.56);
}

QColor accent(const QPalette& p) {
    return p.color(QPalette::Highlight);
}

QColor red(const QPalette& p) {
    return isDark(p) ? QColor(0xff, 0x6b, 0x61) : QColor(0xd1, 0x24, 0x1a);
}

QFont systemFont(const QWidget* w, int pixelSize, QFont::Weight weight) {
    QFont f = w ? w->font() : QFont();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont monospacedFont(const QWidget* w, int pixelSize, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (w) {
        f.setStyleStrategy(w->font().styleStrategy());
    }
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont headline(const QWidget* w) {
    return systemFont(w, 13, QFont::DemiBold);
}

QFont callout(const QWidget* w) {
    return systemFont(w, 12);
}

QFont caption(const QWidget* w) {
    return systemFont(w, 11);
}

}  // namespace zelvo::ui::style
