// SPDX-License-Identifier: Apache-2.0
#pragma once

// Small text helpers for Tolvane. The UTF-8 and white-space rules are the app's (common/utf8_text.h),
// under the names Tolvane's callers use.

#include <string>
#include <string_view>

namespace zelvo::tolvane {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Removes white space and line breaks (ASCII and the Unicode space and separator characters)
// from both ends. Invalid UTF-8 at an end is kept.
std::string TrimText(std::string_view text);

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle);

// Text from a device (names, addresses, class and method names) made safe to print on one line:
// control characters (C0, DEL, C1), the line and paragraph separators and the bidirectional
// embeddings, overrides and isolates (which would reorder the rest of a terminal line) become
// \xHH or \uHHHH, bytes that are not UTF-8 become \xHH, a backslash becomes two; every other character,
// Korean included, is kept.
std::string EscapeForDisplay(std::string_view text);

}  // namespace zelvo::tolvane
