// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/panel_style.h"

#include <QFontDatabase>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zelvo::ui::style {

namespace {

// Works out the panel's colours from the palette it is given, and its fonts from a widget's font
// or the system's fixed one. Nothing is cached, so a result goes stale when the palette changes
// and has to be asked for again. The mode picker's colours build on one another: the track on the
// window and text colours, the selected plate on the track, the label on the plate.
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

// The result is opaque: `bottom` counts as solid whatever its alpha. Black at half alpha over
// white gives 0.5 in each channel.
QColor over(const QColor& top, const QColor& bottom) {
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21, equal
    // colours 1. The order of the arguments does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor segmentTrack(const QPalette& p) {
    return over(withAlpha(primaryText(p), isDark(p) ? 0.12 : 0.07), windowBackground(p));
}

QColor selectedSegmentPlate(const QPalette& p) {
    if (!isDark(p)) {
        return Qt::white;
    }
    // A light plate on the dark track, lighter in steps until it stands out (a dim text colour
    // would otherwise leave it close to the track).
    const QColor track = segmentTrack(p);
    QColor plate = over(withAlpha(primaryText(p), 0.78), track);
    // Each step whitens the plate already lightened, so the steps compound: after 0.2 and 0.4 it
    // has gone 1 - 0.8 * 0.6 = 0.52 of the way to white.
    for (qreal toWhite = 0.2; contrastRatio(plate, track) < 3.0 && toWhite <= 1.0; toWhite += 0.2) {
        plate = over(withAlpha(Qt::white, toWhite), plate);
    }
    return plate;
}

QColor selectedSegmentText(const QPalette& p) {
    if (!isDark(p)) {
        return primaryText(p);
    }
    const QColor plate = selectedSegmentPlate(p);
    const QColor dark = windowBackground(p);
    return contrastRatio(dark, plate) >= contrastRatio(Qt::black, plate) ? dark : QColor(Qt::black);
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
    // Only the style strategy comes from the widget; the family stays the system's fixed one.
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
