// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "shortcut/hot_key_controller.h"
#include "shortcut/hot_key_setting.h"

namespace zelvo {

// One line on standard error with the refusal's status, which the panel's words leave out.
void logShortcutFailure(const HotKeyError& error);

// The system-wide grab of the global shortcut around a recording: released while the panel
// records a new combination (our own grab would keep it from ever reaching the panel), and taken
// again for the shortcut in force when the recording ends without a new one. Used on the GUI
// thread; the model keeps which shortcut is in force.
class ShortcutRecorder {
public:
    explicit ShortcutRecorder(HotKeyRegistrar& hotKeys) : m_hotKeys(hotKeys) {}

    // Keys that only modify others (Control, Shift, Alt, Super, the locks, the level and group
    // shifts): pressed alone they are no shortcut yet, the user is still building the combination.
    static bool isModifierKey(std::uint32_t keyCode);

    // At launch: a refusal leaves the stored shortcut on show, it may work again next time.
    void registerAtLaunch(const HotKeySetting& setting);
    // The recording begins; `current` is the shortcut in force.
    void releaseForRecording(const std::optional<HotKeySetting>& current);
    // The recording ended without a new shortcut.
    void restoreAfterRecording(const std::optional<HotKeySetting>& current);
    // The recording ended with `recorded`. Absent when it is registered; otherwise the refusal's
    // text, and `current` is grabbed again.
    std::optional<QString> registerRecorded(const HotKeySetting& recorded,
                                            const std::optional<HotKeySetting>& current);
    // No shortcut any more.
    void clear();

private:
    HotKeyRegistrar& m_hotKeys;
    // Whether the grab was released for the recording in progress.
    bool m_releasedForRecording = false;
};

}  // namespace zelvo
