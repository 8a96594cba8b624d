// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QRect>
#include <QSize>

namespace zelvo::ui {

// Where the panel opens: centred under the tray icon and kept on the screen's available area, no
// larger than that area (the panel scrolls then)
// (above the icon when there is no room below, as with a panel at the bottom edge); near the
// top-right corner when the icon's geometry is unknown (an empty rectangle).
QRect panelGeometry(const QRect& iconGeometry, const QSize& panelSize, const QRect& available);

}  // namespace zelvo::ui
