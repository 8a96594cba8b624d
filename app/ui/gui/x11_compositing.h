// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace zelvo::ui {

// Whether windows can be translucent: on X11, whether a compositing manager owns the
// _NET_WM_CM_S<screen> selection. Other platforms compose on their own: true.
bool isCompositingActive();

}  // namespace zelvo::ui
