// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <memory>

#include <QObject>

#include "model/app_model.h"

namespace zelvo {

// The production wiring (library zelvo_model_default): settings in `settingsDirectory`
// (normally defaultSettingsDirectory(), after SingleInstanceLock::acquire on it), Tolvane beside
// the executable, the PulseAudio/PocketSphinx detector, the X11 hot key and the Linux permission
// provider. Create it on the GUI thread after the QGuiApplication exists.
std::unique_ptr<AppModel> makeDefaultAppModel(const std::filesystem::path& settingsDirectory,
                                              QObject* parent = nullptr);

}  // namespace zelvo
