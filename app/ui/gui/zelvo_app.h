// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace zelvo::ui {

// `zelvo` with no sub-command: the tray application. Returns the process exit status.
int runZelvoApp(int& argc, char** argv);

}  // namespace zelvo::ui
