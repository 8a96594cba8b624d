// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/panel_placement.h"

#include <algorithm>

namespace zelvo::ui {

namespace {
constexpr int kGap = 4;           // between the icon and the panel
constexpr int kCornerMargin = 8;  // from the screen's edges when the icon is unknown
}  // namespace

QRect panelGeometry(const QRect& iconGeometry, const QSize& panelSize, const QRect& available) {
    // Never larger than the free area: a scaled or small screen gets a shorter panel that scrolls.
    const int w = std::min(panelSize.width(), available.width());
    const int h = std::min(panelSize.height(), available.height());
    int x = 0;
    int y = 0;
    if (!iconGeometry.isValid() || iconGeometry.isEmpty()) {
        x = available.x() + available.width() - w - kCornerMargin;
        y = available.y() + kCornerMargin;
    } else {
        x = iconGeometry.center().x() - w / 2 + (iconGeometry.width() % 2 == 0 ? 1 : 0);
        y = iconGeometry.y() + iconGeometry.height() + kGap;
        if (y + h > available.y() + available.height()) {
            const int above = iconGeometry.y() - kGap - h;
            y = above >= available.y() ? above : available.y() + available.height() - h;
        }
    }
    // Keep it on the screen: the right and bottom edges first, so the top-left corner shows.
    x = std::max(std::min(x, available.x() + available.width() - w), available.x());
    y = std::max(std::min(y, available.y() + available.height() - h), available.y());
    return QRect(x, y, w, h);
}

}  // namespace zelvo::ui
