#include "ui/gui/panel_placement.h"

#include <algorithm>

namespace zelvo::ui {

namespace {
constexpr int kGap = 4;           // between the icon and the panel
constexpr int kCornerMargin = 8;  // from the screen's edges when the icon is unknown
}  // namespace

QRect panelGeometry(const QRect& iconGeometry, const QSize& panelSize, const QRect& available) {
    const int w = panelSize.width();
    const int h = panelSize.height();
    if (!iconGeometry.isValid() || iconGeometry.isEmpty()) {
        return QRect(available.x() + available.width() - w - kCornerMargin, available.y() + kCornerMargin, w,
                     h);
    }
    int x = iconGeometry.center().x() - w / 2 + (iconGeometry.width() % 2 == 0 ? 1 : 0);
    int y = iconGeometry.y() + iconGeometry.height() + kGap;
    if (y + h > available.y() + available.height()) {
        const int above = iconGeometry.y() - kGap - h;
        y = above >= available.y() ? above : available.y() + available.height() - h;
    }
    // Keep it on the screen: the right edge first, so a too-wide panel still shows its left.
    x = std::min(x, available.x() + available.width() - w);
    x = std::max(x, available.x());
    y = std::max(y, available.y());
    return QRect(x, y, w, h);
}

}  // namespace zelvo::ui
