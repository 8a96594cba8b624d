// SPDX-License-Identifier: Apache-2.0
#include "airpods/helper_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/utf8_text.h"

namespace zelvo::helpertext {
namespace {

// At most maxBytes of line, cut at a character boundary and ended with "…" when cut.
std::string elided(std::string_view line, std::size_t maxBytes) {
    if (line.size() <= maxBytes) {
        return std::string(line);
    }
    // A line over the limit has a byte at this index, and maxBytes must be at least 3 or the
    // subtraction wraps. With 240 the cut starts at 237; if a three-byte character began at 236,
    // it moves back to 236 and the result is 239 bytes.
    std::size_t cut = maxBytes - 3;  // room for the ellipsis
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return std::string(line.substr(0, cut)) + "\u2026";
}

// A line that says something: not only punctuation, rules or braces.
bool isMeaningful(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up count undecoded, so a line in a non-Latin script qualifies; OR with
        // 0x20 folds ASCII capitals onto small letters.
        if (byte >= 0x80 || (byte >= '0' && byte <= '9') ||
            ((byte | 0x20u) >= 'a' && (byte | 0x20u) <= 'z')) {
            return true;
        }
    }
    return false;
}

}  // namespace

void keepTail(std::string& text) {
    if (text.size() <= outputLimit) {
        return;
    }
    std::size_t cut = text.size() - outputLimit;
    // The search starts at the earliest allowed cut, so moving past the line feed only shortens
    // the tail. Without one the cut stays put, possibly inside a line or character.
    const std::size_t lineEnd = text.find('\n', cut);
    cut = lineEnd == std::string::npos ? cut : lineEnd + 1;
    text.erase(0, cut);
}

std::string signalNote(int signal) {
    std::string note = std::string(signalNotePrefix) + std::to_string(signal);
    // Null for a number without a known name, which leaves just the prefix, the number and the
    // full stop.
    if (const char* abbreviation = ::sigabbrev_np(signal)) {
        note += " (SIG" + std::string(abbreviation);
        if (const char* description = ::sigdescr_np(signal)) {
            note += ", " + std::string(description);
        }
        note += ")";
    }
    return note + ".";
}

std::string boundedMessage(std::string_view output) {
    std::vector<std::string_view> all = lines(output);
    std::optional<std::string_view> note;
    // Set aside so that the note is neither chosen as the helper's last line nor counted among
    // those left out.
    if (!all.empty() && all.back().starts_with(signalNotePrefix)) {
        note = all.back();
        all.pop_back();
    }
    // The banner draws this text: a bidirectional override in it would reverse what follows.
    if (all.size() <= messageLines && output.size() <= messageBytes) {
        return utf8::withBidiControlsEscaped(output);
    }
    std::size_t last = all.size() - 1;
    // Searches upwards, so a lone "}" under an error text does not hide it.
    for (std::size_t i = all.size(); i-- > 0;) {
        if (isMeaningful(all[i])) {
            last = i;
            break;
        }
    }
    std::string message = elided(all[last], messageLineBytes);
    if (all.size() > 1) {
        // One line is shown, so 12 lines plus a note give "11 more lines".
        message += "\n(" + std::to_string(all.size() - 1) +
                   " more lines of the helper's output are on Zelvo's standard error.)";
    }
    if (note) {
        message += "\n" + elided(*note, messageLineBytes);
    }
    return utf8::withBidiControlsEscaped(message);
}

std::vector<std::string_view> lines(std::string_view text) {
    return utf8::lines(text);
}

std::string_view trimmed(std::string_view text) {
    return utf8::trimmed(text);
}

bool isValidUtf8(std::string_view text) {
    return utf8::isValid(text);
}

}  // namespace zelvo::helpertext
