// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelvo {

// Starting Zelvo when the user logs in: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/zelvo.desktop (~/.config/autostart without it), which every desktop
// that follows the autostart convention (GNOME, KDE Plasma, Xfce, LXQt, …) runs at login.
// Plain C++; used on the GUI thread.
class LoginStart {
public:
    // The entry at `entryPath`, starting `program` (an absolute path).
    LoginStart(std::filesystem::path entryPath, std::filesystem::path program);

    // Where the entry goes for this user: $XDG_CONFIG_HOME when it is an absolute path, else
    // $HOME/.config. Absent without either.
    static std::optional<std::filesystem::path> defaultEntryPath();

    // On when the entry exists and the user has not switched it off in the desktop's own settings:
    // neither Hidden=true (the autostart convention's "deleted") nor X-GNOME-Autostart-enabled=false
    // in its [Desktop Entry] group.
    bool isEnabled() const;

    // Writes the entry (atomically, through a symbolic link, folders made as needed) or removes it.
    // Absent on success, else why it failed, for the banner.
    std::optional<std::string> setEnabled(bool enabled);

    // The entry's text for `program`; its Exec key quoted as the desktop entry format wants.
    // Absent for a path no Exec key can hold (a line break in it).
    static std::optional<std::string> entryText(const std::filesystem::path& program);

    const std::filesystem::path& entryPath() const { return m_entryPath; }

private:
    std::filesystem::path m_entryPath;
    std::filesystem::path m_program;
};

}  // namespace zelvo
