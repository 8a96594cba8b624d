// SPDX-License-Identifier: Apache-2.0
#include "model/login_start.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/file_kind.h"
#include "common/utf8_text.h"

namespace zelvo {

extern const std::string_view kAutostartTemplate;  // login_start_template.cpp, generated

namespace {

constexpr std::string_view kExecPlaceholder = "@ZELVO_EXEC@";

std::string trimmedAscii(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

// The value of `key` in the [Desktop Entry] group, as written (no locale suffix).
std::optional<std::string> entryValue(const std::filesystem::path& path, std::string_view key) {
    std::ifstream in(path);
    bool inEntry = false;
    std::optional<std::string> value;
    for (std::string line; std::getline(in, line);) {
        const std::string trimmed = trimmedAscii(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        if (trimmed.front() == '[') {
            inEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        const auto equals = trimmed.find('=');
        if (inEntry && equals != std::string::npos && trimmedAscii(trimmed.substr(0, equals)) == key) {
            value = trimmedAscii(trimmed.substr(equals + 1));  // the last one counts
        }
    }
    return value;
}

}  // namespace

LoginStart::LoginStart(std::filesystem::path entryPath, std::filesystem::path program)
    : m_entryPath(std::move(entryPath)), m_program(std::move(program)) {}

std::optional<std::filesystem::path> LoginStart::defaultEntryPath() {
    // The base directory convention: a relative $XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::filesystem::path(config) / "autostart" / "zelvo.desktop";
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".config" / "autostart" / "zelvo.desktop";
    }
    return std::nullopt;
}

bool LoginStart::isEnabled() const {
    std::error_code error;
    if (!std::filesystem::is_regular_file(m_entryPath, error)) {
        return false;
    }
    return entryValue(m_entryPath, "Hidden") != "true" &&
           entryValue(m_entryPath, "X-GNOME-Autostart-enabled") != "false";
}

std::optional<std::string> LoginStart::setEnabled(bool enabled) {
    std::error_code error;
    if (!enabled) {
        if (!std::filesystem::remove(m_entryPath, error) && error) {
            return m_entryPath.string() + ": " + error.message();
        }
        return std::nullopt;
    }
    const auto text = entryText(m_program);
    if (!text) {
        return m_program.string() + ": " + std::strerror(EINVAL);
    }
    // A link (a dotfiles checkout) is written through, as the settings file is.
    std::filesystem::path target = m_entryPath;
    if (std::filesystem::is_symlink(target, error)) {
        const auto linked = std::filesystem::read_symlink(target, error);
        if (!error) {
            target = linked.is_absolute() ? linked : target.parent_path() / linked;
        }
    }
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) {
        // "File exists" would name neither the part in the way nor what it is (a dotfiles link
        // whose folder was moved away, a file where a folder belongs).
        return folderBlocker(target.parent_path())
            .value_or(target.parent_path().string() + ": " + error.message());
    }
    if (const auto failure = writeFileAtomically(target, *text, 0644)) {
        return target.string() + ": " + failure->what + " (" + std::strerror(failure->error) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> LoginStart::entryText(const std::filesystem::path& program) {
    const std::string path = program.string();
    if (path.find_first_of("\n\r") != std::string::npos || !utf8::isValid(path)) {
        return std::nullopt;
    }
    // Inside the Exec key's quotes ", `, $ and \ take a backslash; the desktop entry's string rules
    // then double every backslash; a literal % is written %%.
    std::string exec = "\"";
    for (const char c : path) {
        if (c == '\\') {
            exec += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') {
            exec += "\\\\";
        }
        if (c == '%') {
            exec += '%';
        }
        exec += c;
    }
    exec += '"';
    std::string text(kAutostartTemplate);
    for (auto at = text.find(kExecPlaceholder); at != std::string::npos;
         at = text.find(kExecPlaceholder, at)) {
        text.replace(at, kExecPlaceholder.size(), exec);
        at += exec.size();
    }
    return text;
}

}  // namespace zelvo
