// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <QComboBox>

#include "detection/audio_source.h"

namespace zelvo::ui {

// The microphone row's list: the automatic built-in microphone first, then the capture sources
// the sound server offers. Each item's data is the source name, empty for the automatic one.
class MicrophonePicker final : public QComboBox {
    Q_OBJECT
public:
    explicit MicrophonePicker(QWidget* parent = nullptr);

    // Lists the sources and selects the chosen one (empty: automatic) without emitting a pick;
    // automaticText names the source the automatic item takes. A choice that is not listed is
    // shown by its description (its name when it has none), marked unplugged when `missing`.
    void setSources(const std::vector<MicrophoneDevice>& devices, const QString& choice,
                    const QString& automaticText, const QString& choiceDescription = {},
                    bool missing = false);
};

}  // namespace zelvo::ui
