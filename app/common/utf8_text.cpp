#include "common/utf8_text.h"

#include <algorithm>

namespace zelvo::utf8 {

Decoded decodeAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {lead, 1};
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
        return {};
    }
    if (pos + count >= text.size()) {
        return {};
    }
    for (std::size_t i = 1; i <= count; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0u) != 0x80u) {
            return {};
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    return {value, count + 1};
}

bool isValid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decodeAt(text, pos);
        if (decoded.codePoint == kInvalid) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpace(char32_t c) {
    return c == 0x09 || isLineBreak(c) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last scalar that is not white space
    bool seenContent = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decodeAt(text, pos);
        if (!isWhiteSpace(decoded.codePoint)) {
            if (!seenContent) {
                begin = pos;
                seenContent = true;
            }
            end = pos + decoded.length;
        }
        pos += decoded.length;
    }
    return seenContent ? text.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded decoded = decodeAt(text, pos);
        if (isLineBreak(decoded.codePoint)) {
            if (pos > start) {
                result.push_back(text.substr(start, pos - start));
            }
            pos += decoded.length;
            if (decoded.codePoint == 0x0D && pos < text.size() && text[pos] == '\n') {
                ++pos;
            }
            start = pos;
        } else {
            pos += decoded.length;
        }
    }
    if (pos > start) {
        result.push_back(text.substr(start, pos - start));
    }
    return result;
}

std::string asciiLower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

}  // namespace zelvo::utf8
