// SPDX-License-Identifier: Apache-2.0
#include "model/gui_thread.h"

namespace zelvo {

GuiThreadDispatcher& GuiThreadDispatcher::instance() {
    static GuiThreadDispatcher* const dispatcher = new GuiThreadDispatcher;  // never destroyed
    return *dispatcher;
}

}  // namespace zelvo
