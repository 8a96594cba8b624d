// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8_text.h"

// Unicode helpers of the matching subsystem. Text is UTF-8; ill-formed sequences read as U+FFFD,
// so no input can make these fail. A character is an extended grapheme cluster.
namespace zelvo::text {

inline bool isValidUtf8(std::string_view text) {
    return utf8::isValid(text);
}
// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitizedUtf8(std::string_view text);
// Canonical composition (NFC) of sanitised text: canonically equivalent texts give equal bytes.
std::string nfc(std::string_view text);
// The same, telling whether the text was simple (see isSimple) so callers need not scan it again.
std::string nfc(std::string_view text, bool& simple);

// Characters of NFC text, in order.
std::vector<std::string_view> characters(std::string_view nfcText);
std::size_t characterCount(std::string_view nfcText);
// Whether a character ends at byte offset `offset` of NFC text (true at 0 and at the end).
bool isCharacterBoundary(std::string_view nfcText, std::size_t offset);

// White space and line breaks (Unicode White_Space), by code point.
using utf8::isWhiteSpace;
// Whether a character (a grapheme cluster) starts with white space.
bool isWhiteSpaceCharacter(std::string_view character);
// The text without white space and line breaks at either end.
using utf8::trimmed;
// The pieces between white space, empty pieces dropped.
std::vector<std::string_view> words(std::string_view text);

// Case and diacritic folding: NFD, case folded, lower-cased, NFD again, non-spacing marks dropped, NFC.
// Hangul syllables stay whole and precomposed; width is not folded.
std::string folded(std::string_view text);
// The maximal runs of letter-or-number characters of folded(text), in order. A character counts when its
// first code point is alphabetic or has a numeric value and it is no keycap emoji.
std::vector<std::string> foldedLetterNumberRuns(std::string_view text);

// The first and last code point (U+FFFD for an ill-formed sequence); -1 for the empty text.
int firstCodePoint(std::string_view text);
int lastCodePoint(std::string_view text);

bool isHangulSyllable(int codePoint);

// ASCII other than CR, and precomposed Hangul syllables only: such text is NFC, each code point is
// one character, and folding only lower-cases ASCII. Callers use it to skip ICU on the common path.
bool isSimple(std::string_view text);

}  // namespace zelvo::text
