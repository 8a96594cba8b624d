// SPDX-License-Identifier: Apache-2.0
#include "model/settings_store.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <utility>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/texts.h"
#include "model/settings_file.h"

namespace zelvo {

namespace {

using Json = nlohmann::json;

// A write takes milliseconds; a temporary file this old belongs to a writer that is gone.
constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Far more than Zelvo's own keys need (three levels), far less than would strain the stack.
constexpr int kMaxNesting = 64;

enum class ValueType { boolean, number, text, textArray };

struct KeyType {
    std::string_view key;
    ValueType type;
};

constexpr std::array kKnownKeys{
    KeyType{settingsKey::wakePhrases, ValueType::textArray},
    KeyType{settingsKey::wakePhrase, ValueType::text},
    KeyType{settingsKey::selectedMode, ValueType::text},
    KeyType{settingsKey::permissionSetupComplete, ValueType::boolean},
    KeyType{settingsKey::hotKeyKeyCode, ValueType::number},
    KeyType{settingsKey::hotKeyModifiers, ValueType::number},
    KeyType{settingsKey::hotKeyDisplayKey, ValueType::text},
    KeyType{settingsKey::detectionEnabled, ValueType::boolean},
    KeyType{settingsKey::microphoneSource, ValueType::text},
    KeyType{settingsKey::microphoneDescription, ValueType::text},
    KeyType{settingsKey::callNotifications, ValueType::boolean},
};

bool isUInt32(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
    }
    return false;
}

bool hasType(const Json& value, ValueType type) {
    switch (type) {
        case ValueType::boolean:
            return value.is_boolean();
        case ValueType::number:
            return isUInt32(value);
        case ValueType::text:
            return value.is_string();
        case ValueType::textArray:
            if (!value.is_array()) {
                return false;
            }
            for (const auto& element : value) {
                if (!element.is_string()) {
                    return false;
                }
            }
            return true;
    }
    return false;
}

// Why a file cannot be used, or empty when every known key has its type.
std::string validationProblem(const Json& root) {
    if (!root.is_object()) {
        return "not a JSON object";
    }
    for (const auto& known : kKnownKeys) {
        const auto it = root.find(std::string(known.key));
        if (it != root.end() && !hasType(*it, known.type)) {
            return "\"" + std::string(known.key) + "\" has a value of the wrong type";
        }
    }
    return {};
}

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

SettingsError ioError(const std::filesystem::path& path, const std::string& what, int error) {
    const std::string reason =
        path.string() + ": " + what + (error != 0 ? " (" + systemReason(error) + ")" : std::string());
    return SettingsError(SettingsError::Kind::io, appText(TextId::settingsSaveFailed, {{"reason", reason}}));
}

// "20261218T093632Z": sortable and free of characters that file managers or shells dislike.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::array<char, 32> buffer{};
    std::strftime(buffer.data(), buffer.size(), "%Y%m%dT%H%M%SZ", &parts);
    return buffer.data();
}

// Creates the folder (and its parents) when missing; the folder itself is private.
void ensureDirectory(const std::filesystem::path& directory) {
    if (auto failure = createSettingsFolder(directory)) {
        throw ioError(directory, failure->what, failure->error);
    }
}

// Replaces `target` with `contents` so that a reader (or a crash) sees the old or the new file.
void replaceSettingsFile(const std::filesystem::path& target, const std::string& contents) {
    const auto directory = target.parent_path();
    // Whatever else sits there (a pipe, a device, a folder) was put there on purpose.
    if (struct stat info{}; ::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw ioError(target, "is not a regular file and is not replaced", 0);
    }
    if (auto failure = writeFileAtomically(target, contents, 0600)) {
        const bool beforeAnyWrite = failure->what == "cannot create a temporary file";
        throw ioError(beforeAnyWrite ? directory : target, failure->what, failure->error);
    }
}

}  // namespace

// Not QStandardPaths::GenericConfigLocation: Qt 6.4 takes a relative XDG_CONFIG_HOME as it is
// (the XDG rule is to ignore it), gives "//.config" when HOME is unset instead of the passwd entry's
// home, and passes the path through QString, which cannot carry a file name that is not UTF-8.
std::filesystem::path defaultSettingsDirectory() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return std::filesystem::path(config) / "zelvo";
    }
    std::filesystem::path home;
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') {
        home = value;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        home = entry->pw_dir;
    } else {
        home = "/";
    }
    return home / ".config" / "zelvo";
}

struct JsonSettingsStore::State {
    std::filesystem::path directory;
    Json root = Json::object();
    std::optional<std::string> recoveryNote;
    // Set when an unreadable file could not be moved aside: writing would destroy it.
    std::optional<std::string> blockedReason;

    std::filesystem::path file() const { return directory / std::string(fileName); }

    void load() {
        // Left by a write that a crash cut short; only Zelvo writes here (the instance lock
        // says so), and the age keeps a write in progress elsewhere safe all the same.
        removeStaleTemporaryFiles(directory, fileName, kStaleTemporaryAge);
        const auto path = file();
        SettingsFileContents contents = readSettingsFile(path);
        switch (contents.outcome) {
            case SettingsFileContents::Outcome::missing:
                return;
            case SettingsFileContents::Outcome::unreadable:
                // There but unreadable (permissions, I/O): never overwrite it.
                blockedReason = "cannot read " + path.string() + " (" + contents.reason + ")";
                recoveryNote = appText(TextId::settingsUnreadable, {{"reason", *blockedReason}});
                return;
            case SettingsFileContents::Outcome::notRegular:
                // Someone put it there on purpose: neither read, nor moved, nor replaced.
                blockedReason = path.string() + " is " + contents.reason + ", not a regular file";
                recoveryNote = appText(TextId::settingsNotRegularFile, {{"reason", *blockedReason}});
                return;
            case SettingsFileContents::Outcome::tooLarge:
                moveAside("larger than " + std::to_string(kMaxSettingsFileSize / 1024) + " KiB");
                return;
            case SettingsFileContents::Outcome::read:
                break;
        }
        const std::string& text = contents.text;
        std::string problem;
        // Writing the file back walks the tree recursively, so a deep tree (even under a key
        // Zelvo does not know) would overflow the stack on the next save. The parser itself is
        // not recursive: checking the depth as it goes never builds the deep part.
        bool tooDeep = false;
        const Json::parser_callback_t limitDepth = [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxNesting) {
                tooDeep = true;
                return false;  // not kept
            }
            return true;
        };
        Json parsed = Json::parse(text, limitDepth, /*allow_exceptions=*/false);
        if (tooDeep) {
            problem = "values are nested more than " + std::to_string(kMaxNesting) + " levels deep";
        } else if (parsed.is_discarded()) {
            problem = "not valid JSON";
        } else {
            problem = validationProblem(parsed);
        }
        if (problem.empty()) {
            root = std::move(parsed);
            return;
        }
        moveAside(problem);
    }

    void moveAside(const std::string& problem) {
        const auto path = file();
        const std::string base = path.string() + ".corrupt-" + utcStamp();
        std::string aside = base;
        std::error_code error;
        for (int n = 1; std::filesystem::exists(aside, error) && n < 1000; ++n) {
            aside = base + "-" + std::to_string(n);
        }
        if (std::rename(path.c_str(), aside.c_str()) != 0) {
            const int reason = errno;
            blockedReason = path.string() + " is unreadable (" + problem + ") and cannot be moved aside (" +
                            systemReason(reason) + ")";
            recoveryNote = appText(TextId::settingsDamaged, {{"reason", *blockedReason}});
            return;
        }
        recoveryNote = appText(TextId::settingsDamagedKeptAside, {{"file", aside}, {"problem", problem}});
    }

    void save() {
        if (blockedReason) {
            throw SettingsError(SettingsError::Kind::io,
                                appText(TextId::settingsSaveFailed, {{"reason", *blockedReason}}));
        }
        std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        // The next start would refuse a larger file; the last good one is kept instead.
        if (text.size() > kMaxSettingsFileSize) {
            throw ioError(
                file(),
                "the settings would be larger than " + std::to_string(kMaxSettingsFileSize / 1024) + " KiB",
                EFBIG);
        }
        ensureDirectory(directory);
        // A linked settings.json (say, into a dotfiles checkout) stays a link: the file at its
        // end is the one replaced, atomically, in its own folder.
        std::filesystem::path target;
        try {
            target = settingsWriteTarget(file());
        } catch (const std::filesystem::filesystem_error& error) {
            throw ioError(file(), "cannot follow the link", error.code().value());
        }
        replaceSettingsFile(target, text);
    }
};

JsonSettingsStore::JsonSettingsStore(std::filesystem::path directory) : m_state(std::make_unique<State>()) {
    m_state->directory = std::move(directory);
    m_state->load();
}

JsonSettingsStore::~JsonSettingsStore() = default;

const std::filesystem::path& JsonSettingsStore::directory() const {
    return m_state->directory;
}

std::filesystem::path JsonSettingsStore::filePath() const {
    return m_state->file();
}

std::optional<std::vector<std::string>> JsonSettingsStore::stringArray(std::string_view key) const {
    const auto it = m_state->root.find(std::string(key));
    if (it == m_state->root.end() || !hasType(*it, ValueType::textArray)) {
        return std::nullopt;
    }
    return it->get<std::vector<std::string>>();
}

std::optional<std::string> JsonSettingsStore::string(std::string_view key) const {
    const auto it = m_state->root.find(std::string(key));
    if (it == m_state->root.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::uint32_t> JsonSettingsStore::number(std::string_view key) const {
    const auto it = m_state->root.find(std::string(key));
    if (it == m_state->root.end() || !isUInt32(*it)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::optional<bool> JsonSettingsStore::boolean(std::string_view key) const {
    const auto it = m_state->root.find(std::string(key));
    if (it == m_state->root.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
}

bool JsonSettingsStore::contains(std::string_view key) const {
    return m_state->root.contains(std::string(key));
}

void JsonSettingsStore::set(std::string_view key, SettingValue value) {
    std::visit([&](auto&& v) { m_state->root[std::string(key)] = std::forward<decltype(v)>(v); },
               std::move(value));
    m_state->save();
}

void JsonSettingsStore::remove(std::string_view key) {
    if (m_state->root.erase(std::string(key)) == 0) {
        return;  // nothing changed, nothing to write
    }
    m_state->save();
}

std::optional<std::string> JsonSettingsStore::recoveryNote() const {
    return m_state->recoveryNote;
}

}  // namespace zelvo
