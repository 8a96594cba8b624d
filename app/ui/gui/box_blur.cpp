// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/box_blur.h"

#include <QImage>

#include <algorithm>
#include <vector>

namespace zelvo::ui {

// Averages each row and then each column with a running sum that gains one pixel and loses one per
// step, instead of adding up the whole window again; the image must hold one byte per pixel.
void boxBlurAlpha(QImage& alpha, int radius) {
    if (radius <= 0) {
        return;
    }
    const int w = alpha.width();
    const int h = alpha.height();
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> uchar& {
                return horizontal ? alpha.scanLine(o)[i] : alpha.scanLine(i)[o];
            };
            // The copy keeps the unblurred values, since the loop below overwrites pixels it must
            // still subtract later.
            for (int i = 0; i < inner; ++i) {
                line[static_cast<std::size_t>(i)] = at(i);
            }
            int sum = 0;
            for (int i = -radius; i <= radius; ++i) {
                sum += (i >= 0 && i < inner) ? line[static_cast<std::size_t>(i)] : 0;
            }
            // Pixels beyond the ends count as 0 but the divisor stays full, so edges fade: radius
            // 1 turns 90, 90, 90 into 60, 90, 60.
            const int window = 2 * radius + 1;
            for (int i = 0; i < inner; ++i) {
                at(i) = static_cast<uchar>(sum / window);
                const int add = i + radius + 1;
                const int drop = i - radius;
                sum += (add < inner) ? line[static_cast<std::size_t>(add)] : 0;
                sum -= (drop >= 0) ? line[static_cast<std::size_t>(drop)] : 0;
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

}  // namespace zelvo::ui
