// SPDX-License-Identifier: Apache-2.0
#pragma once

class QImage;

namespace zelvo::ui {

// Blurs an alpha image in place: three box blurs of the given radius approximate a Gaussian
// (what a soft shadow is drawn from). A radius of 0 or less leaves the image as it is.
void boxBlurAlpha(QImage& alpha, int radius);

}  // namespace zelvo::ui
