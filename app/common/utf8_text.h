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

// Decodes the scalar at text[pos] (pos < text.size()). Strict: no overlong forms, surrogates or
// values above U+10FFFF; an ill-formed sequence takes one byte.
Decoded decodeAt(std::string_view text, std::size_t pos);

bool isValid(std::string_view text);

// LF, VT, FF, CR, NEL, U+2028, U+2029.
bool isLineBreak(char32_t codePoint);
// The Unicode White_Space property (every line break above included).
bool isWhiteSpace(char32_t codePoint);

// Without white space and line breaks at either end; an invalid byte counts as content.
std::string_view trimmed(std::string_view text);

// The pieces between line breaks (CRLF counts as one), empty pieces dropped.
std::vector<std::string_view> lines(std::string_view text);

// ASCII-only lower case; other bytes are kept, so UTF-8 stays intact.
std::string asciiLower(std::string_view text);

}  // namespace zelvo::utf8
