// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo {

// Keys of the user's settings and the one type each may hold.
namespace settingsKey {
inline constexpr std::string_view wakePhrases = "wakePhrases";                          // array of text
inline constexpr std::string_view wakePhrase = "wakePhrase";                            // text
inline constexpr std::string_view selectedMode = "selectedMode";                        // text
inline constexpr std::string_view permissionSetupComplete = "permissionSetupComplete";  // boolean
inline constexpr std::string_view hotKeyKeyCode = "hotKeyKeyCode";                      // unsigned 32-bit
inline constexpr std::string_view hotKeyModifiers = "hotKeyModifiers";                  // unsigned 32-bit
inline constexpr std::string_view hotKeyDisplayKey = "hotKeyDisplayKey";                // text
inline constexpr std::string_view detectionEnabled = "detectionEnabled";                // boolean
inline constexpr std::string_view microphoneSource = "microphoneSource";                // text
inline constexpr std::string_view microphoneDescription = "microphoneDescription";      // text
inline constexpr std::string_view callNotifications = "callNotifications";              // boolean
}  // namespace settingsKey

// A failed settings operation; what() is the text to show (path and the system's reason).
class SettingsError : public std::runtime_error {
public:
    enum class Kind { io, alreadyRunning };
    SettingsError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// One stored value: a boolean, an unsigned 32-bit number, a text or an array of texts.
using SettingValue = std::variant<bool, std::uint32_t, std::string, std::vector<std::string>>;

// The user's persistent settings: a key is either missing or holds one value; readers that ask
// for another type than the stored one get absent. Used on one thread (the GUI thread).
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    virtual std::optional<std::vector<std::string>> stringArray(std::string_view key) const = 0;
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    virtual std::optional<std::uint32_t> number(std::string_view key) const = 0;
    virtual std::optional<bool> boolean(std::string_view key) const = 0;
    virtual bool contains(std::string_view key) const = 0;

    // The new value takes effect for later reads at once. When it cannot be made durable the value
    // is still kept for this run and SettingsError (Kind::io) is thrown; the file keeps its last
    // good contents.
    virtual void set(std::string_view key, SettingValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Set when loading found an unreadable file and moved it aside: the text to show the user once.
    virtual std::optional<std::string> recoveryNote() const { return std::nullopt; }
};

// $XDG_CONFIG_HOME/zelvo (an absolute XDG_CONFIG_HOME only), else ~/.config/zelvo.
std::filesystem::path defaultSettingsDirectory();

// settings.json in a folder, as one JSON object. Every write replaces the file atomically (a
// temporary file in the same folder, fsync, rename, fsync of the folder), so a crash leaves the
// old or the new file, never a mix. A file that does not parse, is not an object, holds a
// value of the wrong type for a known key, nests values more than 64 levels deep or is larger
// than kMaxSettingsFileSize is renamed "settings.json.corrupt-<UTC time>" and the store starts
// empty; unknown keys are kept as they are. Anything but a regular file at the path (a pipe, a
// device) is neither read nor replaced. A linked settings.json stays a link: writes replace the
// file at the end of its links, in that file's folder. The folder is created (0700) on the first write, the
// file is 0600. Never throws from the constructor, never blocks in it.
class JsonSettingsStore final : public SettingsStore {
public:
    static constexpr std::string_view fileName = "settings.json";

    explicit JsonSettingsStore(std::filesystem::path directory);
    ~JsonSettingsStore() override;
    JsonSettingsStore(const JsonSettingsStore&) = delete;
    JsonSettingsStore& operator=(const JsonSettingsStore&) = delete;

    const std::filesystem::path& directory() const;
    std::filesystem::path filePath() const;

    std::optional<std::vector<std::string>> stringArray(std::string_view key) const override;
    std::optional<std::string> string(std::string_view key) const override;
    std::optional<std::uint32_t> number(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;
    bool contains(std::string_view key) const override;
    void set(std::string_view key, SettingValue value) override;
    void remove(std::string_view key) override;
    std::optional<std::string> recoveryNote() const override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zelvo
