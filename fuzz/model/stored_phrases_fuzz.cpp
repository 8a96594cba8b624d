// SPDX-License-Identifier: Apache-2.0
// The call phrases a settings file can hold: whatever their text, loading them never crashes, and
// what the model takes in has no control characters, no repeats and no empty phrase; what it
// leaves out is named in a notice that holds no control character itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/utf8_text.h"
#include "model/model_settings.h"
#include "model/phrase_editing.h"
#include "model/settings_store.h"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "zelvo-phrases-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return fs::path(pattern);
    }();
    return path;
}

// A JSON string of the piece; bytes that are not UTF-8 become '?', so the file stays readable
// and the phrases themselves are what is tried.
std::string jsonString(std::string_view piece) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < piece.size();) {
        const auto decoded = zelvo::utf8::decodeAt(piece, pos);
        const auto c = decoded.codePoint;
        if (c == zelvo::utf8::kInvalid) {
            out += '?';
        } else if (c < 0x20 || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(piece.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return out + "\"";
}

}  // namespace

// The input, cut at NUL bytes, is the stored list; its first piece is the single-phrase key too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string list;
    std::string first;
    for (std::size_t begin = 0; begin <= input.size();) {
        std::size_t end = input.find('\0', begin);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string piece = jsonString(input.substr(begin, end - begin));
        list += (list.empty() ? "" : ", ") + piece;
        if (first.empty()) {
            first = piece;
        }
        begin = end + 1;
    }
    const fs::path& dir = folder();
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::remove(entry.path());
    }
    const bool singleKeyOnly = size > 0 && (data[0] & 1) != 0;  // the older key's path as well
    std::ofstream(dir / "settings.json")
        << (singleKeyOnly ? "{\"wakePhrase\": " + first + "}" : "{\"wakePhrases\": [" + list + "]}");

    zelvo::ModelSettings settings(std::make_shared<zelvo::JsonSettingsStore>(dir));
    const QStringList phrases = settings.loadWakePhrases();
    if (zelvo::phraseEditing::normalized(phrases) != phrases) {
        std::abort();  // a repeat, an untrimmed or an empty phrase got in
    }
    for (const QString& phrase : phrases) {
        if (zelvo::phraseEditing::hasControlCharacters(phrase) ||
            zelvo::phraseEditing::canAdd(phrase, phrases)) {
            std::abort();
        }
    }
    if (const auto note = settings.droppedPhrasesNote();
        note && zelvo::utf8::hasControls(note->toStdString())) {
        std::abort();  // the notice must show what it names escaped
    }
    return 0;
}
