#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text rules shared by the helper-report readers. Inputs are UTF-8 but may hold any bytes:
// an invalid byte counts as an ordinary character.
namespace zelvo::helpertext {

// Pieces between line breaks (LF, CR, CRLF as one, VT, FF, NEL, U+2028, U+2029), empty ones dropped.
std::vector<std::string_view> lines(std::string_view text);

// Without leading and trailing Unicode white space and line breaks.
std::string_view trimmed(std::string_view text);

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace zelvo::helpertext
