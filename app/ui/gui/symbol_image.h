// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace zelvo::ui {

// Zelvo's monochrome symbols live in the Qt resource ":/symbols/<name>", named after the system
// symbols they stand for ("ear.badge.waveform", "power", ...).
bool hasSymbol(const QString& name);

// The symbol drawn in one colour, pixelSize logical pixels square at the given device pixel
// ratio. A missing symbol gives a null pixmap.
QPixmap symbolPixmap(const QString& name, const QColor& color, int pixelSize, qreal devicePixelRatio = 1.0);

// The symbol as an icon with normal and disabled tints, rendered sharply at any requested size.
QIcon symbolIcon(const QString& name, const QColor& color, const QColor& disabledColor);

// Registers the compiled-in icons (the symbols and ":/icons/zelvo.svg"); safe to call again.
void ensureIconResources();

// The first of the names that exists, or an empty text when none does.
QString firstAvailableSymbol(std::initializer_list<QString> names);

}  // namespace zelvo::ui
