#include "airpods/helper_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zelvo::helpertext {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one scalar at text[pos]; sets length (at least 1). Invalid sequences give kInvalid
// with length 1, so every byte is consumed exactly once.
char32_t decodeAt(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    length = 1;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t count = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return kInvalid;
    }
    if (pos + count >= text.size()) {  // truncated sequence
        return kInvalid;
    }
    for (std::size_t i = 1; i <= count; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0u) != 0x80u) {
            return kInvalid;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kInvalid;
    }
    length = count + 1;
    return value;
}

bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The Unicode White_Space property; it includes every line break above.
bool isWhiteSpace(char32_t c) {
    return c == 0x09 || isLineBreak(c) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Up to this much output is shown as it is: Tolvane's own failures are a few report lines.
constexpr std::size_t kMessageLines = 8;
constexpr std::size_t kMessageBytes = 2000;
constexpr std::size_t kMessageLineBytes = 240;

// At most maxBytes of line, cut at a character boundary and ended with "…" when cut.
std::string elided(std::string_view line, std::size_t maxBytes) {
    if (line.size() <= maxBytes) {
        return std::string(line);
    }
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
        if (byte >= 0x80 || (byte >= '0' && byte <= '9') ||
            ((byte | 0x20u) >= 'a' && (byte | 0x20u) <= 'z')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string signalNote(int signal) {
    std::string note = std::string(signalNotePrefix) + std::to_string(signal);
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
    if (!all.empty() && all.back().starts_with(signalNotePrefix)) {
        note = all.back();
        all.pop_back();
    }
    if (all.size() <= kMessageLines && output.size() <= kMessageBytes) {
        return std::string(output);
    }
    std::size_t last = all.size() - 1;
    for (std::size_t i = all.size(); i-- > 0;) {
        if (isMeaningful(all[i])) {
            last = i;
            break;
        }
    }
    std::string message = elided(all[last], kMessageLineBytes);
    if (all.size() > 1) {
        message += "\n(" + std::to_string(all.size() - 1) +
                   " more lines of the helper's output are on Zelvo's standard error.)";
    }
    if (note) {
        message += "\n" + elided(*note, kMessageLineBytes);
    }
    return message;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        const char32_t c = decodeAt(text, pos, length);
        if (isLineBreak(c)) {
            if (pos > start) {
                result.push_back(text.substr(start, pos - start));
            }
            pos += length;
            if (c == 0x0D && pos < text.size() && text[pos] == '\n') {
                ++pos;
            }
            start = pos;
        } else {
            pos += length;
        }
    }
    if (pos > start) {
        result.push_back(text.substr(start, pos - start));
    }
    return result;
}

std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last non-space scalar
    bool seenContent = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        const char32_t c = decodeAt(text, pos, length);
        if (!isWhiteSpace(c)) {
            if (!seenContent) {
                begin = pos;
                seenContent = true;
            }
            end = pos + length;
        }
        pos += length;
    }
    return seenContent ? text.substr(begin, end - begin) : std::string_view{};
}

bool isValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        if (decodeAt(text, pos, length) == kInvalid) {
            return false;
        }
        pos += length;
    }
    return true;
}

}  // namespace zelvo::helpertext
