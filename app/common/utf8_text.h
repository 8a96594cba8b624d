// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 and white-space rules in plain C++, for code that links no Unicode library (Tolvane, the
// helper-report readers). Inputs may hold any bytes: an ill-formed sequence is one invalid unit.
namespace zelvo::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
    char32_t codePoint = kInvalid;  // kInvalid for an ill-formed sequence
    std::size_t length = 1;         // bytes taken, at least 1 for non-empty input
};

// A scalar of two to four bytes at text[pos]; decodeAt's slow path.
Decoded decodeMultiByteAt(std::string_view text, std::size_t pos);

// Decodes the scalar at text[pos] (pos < text.size()). Strict: no overlong forms, surrogates or
// values above U+10FFFF; an ill-formed sequence takes one byte. Inline for ASCII: transcripts
// and call phrases are decoded scalar by scalar on every recognition result.
inline Decoded decodeAt(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    return lead < 0x80 ? Decoded{lead, 1} : decodeMultiByteAt(text, pos);
}

bool isValid(std::string_view text);

// LF, VT, FF, CR, NEL, U+2028, U+2029.
constexpr bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// The Unicode White_Space property (every line break above included).
constexpr bool isWhiteSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || isLineBreak(c) || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The explicit bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
// U+2069): invisible, and they reorder the rest of a line when printed or drawn.
constexpr bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
// The implicit directional marks LRM, RLM and ALM: invisible, and they move the neutral
// characters around them (a bracket, a colon) when printed.
constexpr bool isBidiMark(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C;
}
// C0 and C1 controls and DEL.
constexpr bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// The text with every bidirectional control written as \uHHHH, so that outside text shown to
// the user cannot reverse what follows it; everything else is kept as it is.
std::string withBidiControlsEscaped(std::string_view text);

// Outside text made safe to show on one line: C0 controls and DEL become \xHH, C1 controls,
// the line and paragraph separators, the bidirectional controls and marks \uHHHH, bytes that
// are not UTF-8 \xHH, a backslash two; every other character, Korean included, is kept.
std::string escapedForOneLine(std::string_view text);

// Outside text of several lines made safe for a terminal: each piece between line feeds as
// escapedForOneLine, the line feeds kept.
std::string escapedLines(std::string_view text);

// Whether the text holds a control character or a bidirectional control (a call phrase is
// spoken: neither belongs in one).
bool hasControls(std::string_view text);

// Without white space and line breaks at either end; an invalid byte counts as content.
std::string_view trimmed(std::string_view text);

// The pieces between line breaks (CRLF counts as one), empty pieces dropped.
std::vector<std::string_view> lines(std::string_view text);

// ASCII-only lower case; other bytes are kept, so UTF-8 stays intact.
std::string asciiLower(std::string_view text);

}  // namespace zelvo::utf8
