// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace zelvo::ui::style {

// The panel's semantic colours, derived from the widget's palette so light and dark themes work.
QColor windowBackground(const QPalette& p);
QColor textBackground(const QPalette& p);
QColor separator(const QPalette& p);
QColor primaryText(const QPalette& p);
QColor secondaryText(const QPalette& p);
QColor accent(const QPalette& p);
QColor red(const QPalette& p);
bool isDark(const QPalette& p);

// `top` painted over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom);
// The WCAG contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// The mode picker's track (opaque, over the window) and its selected segment: in a dark palette
// the selected plate stands out from the track at 3:1 or more and its label from the plate.
QColor segmentTrack(const QPalette& p);
QColor selectedSegmentPlate(const QPalette& p);
QColor selectedSegmentText(const QPalette& p);

// Fonts. Sizes are in logical pixels, so the layout matches the design at any DPI setting.
QFont systemFont(const QWidget* w, int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(const QWidget* w, int pixelSize, QFont::Weight weight = QFont::Normal);
QFont headline(const QWidget* w);  // 13 semibold
QFont callout(const QWidget* w);   // 12
QFont caption(const QWidget* w);   // 11

}  // namespace zelvo::ui::style
