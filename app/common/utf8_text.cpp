// SPDX-License-Identifier: Apache-2.0
#include "common/utf8_text.h"

#include <algorithm>

namespace zelvo::utf8 {

// Decodes UTF-8 strictly and builds validation, escaping, trimming, line splitting and ASCII
// lowering on top. Most functions walk the text one unit at a time: they decode at a position,
// classify the code point, then advance by the returned length. An ill-formed sequence comes back
// as kInvalid with length 1, so these loops always move forward and try again at the next byte. No
// state is shared between calls. The functions that return views point into the caller's text,
// which must outlive them.
Decoded decodeMultiByteAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t count = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // C0 and C1 are left out because they could only spell values below 0x80, which belong in one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return {};
    }
    // pos + count is the index of the last byte needed, so a sequence cut off by the end of the
    // text is rejected before any read past it.
    if (pos + count >= text.size()) {
        return {};
    }
    for (std::size_t i = 1; i <= count; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0u) != 0x80u) {
            return {};
        }
        // Each continuation byte adds six bits: EA B0 80 starts as 0xA, becomes 0x2B0, then 0xAC00
        // (가).
        value = (value << 6) | (next & 0x3Fu);
    }
    // The lead byte alone can't rule these out: E0 80 80 gives 0, below the minimum 0x800; ED A0
    // 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    return {value, count + 1};
}

bool isValid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Decoded decoded = decodeMultiByteAt(text, pos);
        if (decoded.codePoint == kInvalid) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// "\\u" and four lower-case hexadecimal digits (the code points escaped here are all in the BMP).
void appendUnicodeEscape(std::string& out, char32_t c) {
    out += "\\u";
    // Takes four bits at a time from the top, so U+202E is written as 2, 0, 2, e.
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(c >> shift) & 0x0F];
    }
}

}  // namespace

std::string withBidiControlsEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decodeAt(text, pos);
        // kInvalid is not a bidirectional control, so ill-formed bytes are copied through
        // unchanged here.
        if (isBidiControl(decoded.codePoint)) {
            appendUnicodeEscape(escaped, decoded.codePoint);
        } else {
            escaped.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return escaped;
}

std::string escapedForOneLine(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [c, length] = decodeAt(text, pos);
        // Each of these units is exactly one byte long, so text[pos] is the whole unit: 0x1B
        // becomes \x1b.
        if (c == kInvalid || c < 0x20 || c == 0x7F) {
            const auto byte = static_cast<unsigned char>(text[pos]);
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isBidiControl(c) ||
                   isBidiMark(c)) {
            appendUnicodeEscape(escaped, c);
        } else if (c == '\\') {
            // Doubling keeps a backslash already in the input distinct from one that starts an
            // escape.
            escaped += "\\\\";
        } else {
            escaped.append(text.substr(pos, length));
        }
        pos += length;
    }
    return escaped;
}

std::string escapedLines(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // The <= lets a text ending in a line feed take one more round with an empty piece; that round
    // leaves through the break, so "a\n" keeps its single line feed.
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        escaped += escapedForOneLine(text.substr(begin, end - begin));
        if (end == text.size()) {
            break;
        }
        escaped += '\n';
        begin = end + 1;
    }
    return escaped;
}

bool hasControls(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decodeAt(text, pos);
        if (isControl(decoded.codePoint) || isBidiControl(decoded.codePoint)) {
            return true;
        }
        pos += decoded.length;
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded decoded = decodeAt(text, begin);
        if (!isWhiteSpace(decoded.codePoint)) {
            break;
        }
        begin += decoded.length;
    }
    // From the end: the scalar that ends at `end` is the one sequence of one to four bytes there
    // that decodes with exactly that length (a lead byte is never a continuation byte, so reading
    // forward cuts the text at the same places); with none, the last byte is invalid: content.
    std::size_t end = text.size();
    while (end > begin) {
        Decoded last;
        // The bound end - begin keeps the backward search out of the white space already cut from
        // the front. U+3000 (E3 80 80) is found at length 3, since its shorter tails don't decode.
        for (std::size_t length = 1; length <= 4 && length <= end - begin; ++length) {
            const Decoded decoded = decodeAt(text, end - length);
            if (decoded.codePoint != kInvalid && decoded.length == length) {
                last = decoded;
                break;
            }
        }
        if (!isWhiteSpace(last.codePoint)) {
            break;
        }
        end -= last.length;
    }
    return text.substr(begin, end - begin);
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
            // The LF of a CRLF pair is skipped here, so the next piece starts after both bytes.
            if (decoded.codePoint == 0x0D && pos < text.size() && text[pos] == '\n') {
                ++pos;
            }
            start = pos;
        } else {
            pos += decoded.length;
        }
    }
    // A last piece without a closing line break is still added.
    if (pos > start) {
        result.push_back(text.substr(start, pos - start));
    }
    return result;
}

std::string asciiLower(std::string_view text) {
    std::string lowered(text);
    // Compares against A to Z directly, so the result doesn't depend on the locale.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

}  // namespace zelvo::utf8
