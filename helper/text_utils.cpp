// SPDX-License-Identifier: Apache-2.0
#include "text_utils.h"

#include "common/utf8_text.h"

namespace zelvo::tolvane {

// Forwards to the shared utf8 helpers; only ContainsIgnoringCase adds a step, lower-casing both
// strings with asciiLower before a plain find, so an empty needle matches any text.
bool IsValidUtf8(std::string_view text) {
    return utf8::isValid(text);
}

std::string TrimText(std::string_view text) {
    return std::string(utf8::trimmed(text));
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return utf8::asciiLower(haystack).find(utf8::asciiLower(needle)) != std::string::npos;
}

std::string EscapeForDisplay(std::string_view text) {
    return utf8::escapedForOneLine(text);
}

}  // namespace zelvo::tolvane
