// SPDX-License-Identifier: Apache-2.0
#include "matching/unicode_text.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace zelvo::text {
namespace {

// Cleans, normalises, splits and folds UTF-8 text for the matching code. Normalising, splitting,
// counting and folding first ask isSimple; simple text is then handled byte by byte, and other
// text goes through ICU. Character boundaries come from one break iterator per thread, which each
// user attaches to a text and must detach before that text goes away. Functions that return
// string_views point into the caller's bytes. Where ICU cannot supply a normaliser or iterator,
// the code works on unnormalised text or single code points instead of failing.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// ICU's UTF-8 macros use C casts; keep them in one place.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
// The code point at i (negative when ill-formed); i moves past it.
UChar32 nextCodePoint(std::string_view s, std::size_t& i) {
    UChar32 c;
    // U8_NEXT reads the byte at i before it compares i with the size, so callers must pass i <
    // s.size().
    U8_NEXT(s.data(), i, s.size(), c);
    return c;
}
// The code point before i, not before start (negative when ill-formed); i moves to its start.
UChar32 previousCodePoint(std::string_view s, std::size_t start, std::size_t& i) {
    // U8_PREV steps back before it looks, so i must be greater than start.
    auto index = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV(s.data(), static_cast<int32_t>(start), index, c);
    i = static_cast<std::size_t>(index);
    return c;
}
#pragma GCC diagnostic pop

}  // namespace

// Recognised transcripts are almost always simple, so this keeps ICU's normaliser and break iterator off
// the hot path.
bool isSimple(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    // CR followed by LF is one character, which would break the rule that each code point of
    // simple text is a character of its own.
    if (std::memchr(p, '\r', n) != nullptr) {
        return false;
    }
    std::size_t i = 0;
    while (i < n) {
        const unsigned b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // A Hangul syllable, U+AC00..U+D7A3, is three bytes EA B0 80 .. ED 9E A3.
        if (i + 3 > n || (b & 0xF0) != 0xE0 || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) {
            // Truncated and malformed sequences end here too, so a true result also means valid
            // UTF-8.
            return false;
        }
        const unsigned cp = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
        // Unsigned subtraction makes one comparison test both ends: a smaller code point such as
        // the jamo U+1100 wraps round to a huge number and fails.
        if (cp - 0xAC00u > 0xD7A3u - 0xAC00u) {
            return false;
        }
        i += 3;
    }
    return true;
}

namespace {

// One character break iterator per thread: creating one costs far more than using it.
icu::BreakIterator* characterBreaker() {
    // The iterator holds a position and a text, so threads cannot share one. The initialiser runs
    // once per thread, so a failed creation leaves null for the rest of that thread's life. The
    // thread keeps ownership; callers must not delete the result.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            b.reset();
        }
        return b;
    }();
    return breaker.get();
}

// Calls onBoundary with the byte offset at which each character ends: never 0, and s.size() last.
// For «e» + U+0301 that is 3 alone, while the code point fallback reports 1 and then 3. Empty text
// gives no call. The callback must not use characterBreaker itself, since that would move the
// iterator this loop is walking.
template <typename F>
void forEachCharacterBoundary(std::string_view s, F&& onBoundary) {
    icu::BreakIterator* breaker = characterBreaker();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (breaker == nullptr || U_FAILURE(status)) {
        // Without ICU data, fall back to code points rather than fail.
        utext_close(ut);
        std::size_t i = 0;
        while (i < s.size()) {
            nextCodePoint(s, i);
            onBoundary(i);
        }
        return;
    }
    breaker->setText(ut, status);
    for (int32_t b = breaker->next(); b != icu::BreakIterator::DONE; b = breaker->next()) {
        // Over a UTF-8 UText the iterator's positions are byte offsets, so they can cut the
        // string_view directly.
        onBoundary(static_cast<std::size_t>(b));
    }
    // Detach the iterator from the text before it goes away (the iterator keeps a reference to its text).
    static const icu::UnicodeString kNoText;
    breaker->setText(kNoText);
    utext_close(ut);
}

// ICU owns the instance, so it is never deleted here; null means it could not be loaded, and
// callers check for that.
const icu::Normalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

const icu::Normalizer2* nfdNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

// Falls back to the input unchanged when there is no normaliser or ICU reports an error.
icu::UnicodeString normalizedWith(const icu::Normalizer2* normalizer, const icu::UnicodeString& s) {
    if (normalizer == nullptr) {
        return s;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Most text is already in the wanted form; checking is cheaper than normalising a copy.
    if (normalizer->isNormalized(s, status) && U_SUCCESS(status)) {
        return s;
    }
    // ICU calls do nothing when handed a failed status, so an error from the check must be cleared
    // first.
    status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer->normalize(s, status);
    return U_SUCCESS(status) ? out : s;
}

// Expects decomposed text: «é» as one code point is a letter and would stay whole, while e +
// U+0301 loses its mark. Hangul jamo and the enclosing keycap U+20E3 are not non-spacing marks and
// survive.
icu::UnicodeString withoutNonSpacingMarks(const icu::UnicodeString& s) {
    std::u16string kept;
    kept.reserve(static_cast<std::size_t>(s.length()));
    bool dropped = false;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        const int32_t length = U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK) {
            dropped = true;
        } else {
            kept.append(s.getBuffer() + i, static_cast<std::size_t>(length));
        }
        // Steps by one or two UTF-16 units, so a surrogate pair is never split.
        i += length;
    }
    return dropped ? icu::UnicodeString(kept.data(), static_cast<int32_t>(kept.size())) : s;
}

}  // namespace

// Covers precomposed syllables only, not single jamo. The -1 that firstCodePoint and lastCodePoint
// give for empty text is simply outside the range.
bool isHangulSyllable(int codePoint) {
    return codePoint >= 0xAC00 && codePoint <= 0xD7A3;
}

std::string sanitizedUtf8(std::string_view text) {
    if (utf8::isValid(text)) {
        return std::string(text);
    }
    std::string out;
    // The extra room is for replacements, which can grow the text: a single bad byte becomes the
    // three bytes of U+FFFD.
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        if (nextCodePoint(text, i) < 0) {
            out += kReplacementCharacter;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string nfc(std::string_view text) {
    bool simple = false;
    return nfc(text, simple);
}

// simple describes the input, not the result: decomposed jamo that compose into a plain syllable
// still report false. A caller relying on true is therefore right, and false only sends it down
// the slower path.
std::string nfc(std::string_view text, bool& simple) {
    simple = isSimple(text);
    if (simple) {
        return std::string(text);
    }
    std::string valid = sanitizedUtf8(text);
    const icu::Normalizer2* normalizer = nfcNormalizer();
    if (normalizer == nullptr) {
        return valid;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer->isNormalizedUTF8(valid, status) && U_SUCCESS(status)) {
        return valid;
    }
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
    normalizer->normalizeUTF8(0, valid, sink, nullptr, status);
    // On failure the text is still valid UTF-8, only not composed.
    return U_SUCCESS(status) ? out : valid;
}

// The views lie end to end and cover the whole text, and they are valid only as long as the
// caller's bytes.
std::vector<std::string_view> characters(std::string_view nfcText) {
    std::vector<std::string_view> out;
    if (isSimple(nfcText)) {
        std::size_t i = 0;
        while (i < nfcText.size()) {
            // Simple text holds only ASCII and Hangul syllables, so the lead byte alone gives the
            // length: «a민» splits into 1 and 3 bytes.
            const std::size_t len = static_cast<unsigned char>(nfcText[i]) < 0x80 ? 1 : 3;
            out.push_back(nfcText.substr(i, len));
            i += len;
        }
        return out;
    }
    std::size_t start = 0;
    forEachCharacterBoundary(nfcText, [&](std::size_t end) {
        out.push_back(nfcText.substr(start, end - start));
        start = end;
    });
    return out;
}

// Takes the same two paths as characters without building the list, so the count equals
// characters(nfcText).size().
std::size_t characterCount(std::string_view nfcText) {
    if (isSimple(nfcText)) {
        std::size_t count = 0;
        for (const char ch : nfcText) {
            // Count lead bytes only.
            count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
        }
        return count;
    }
    std::size_t count = 0;
    forEachCharacterBoundary(nfcText, [&](std::size_t) { ++count; });
    return count;
}

bool isCharacterBoundary(std::string_view nfcText, std::size_t offset) {
    // Both ends of the text are boundaries, even when it is empty; an offset past the end is not.
    if (offset == 0 || offset >= nfcText.size()) {
        return offset == 0 || offset == nfcText.size();
    }
    icu::BreakIterator* breaker = characterBreaker();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, nfcText.data(), static_cast<int64_t>(nfcText.size()), &status);
    bool boundary = false;
    if (breaker == nullptr || U_FAILURE(status)) {
        // Bytes of the form 10xxxxxx continue a code point. This fallback accepts the cut between
        // «x» and U+0301, which the iterator refuses.
        boundary = (static_cast<unsigned char>(nfcText[offset]) & 0xC0) != 0x80;  // a code point boundary
    } else {
        breaker->setText(ut, status);
        boundary = breaker->isBoundary(static_cast<int32_t>(offset)) != 0;
        static const icu::UnicodeString kNoText;
        // The iterator outlives this call, so it must let go of the text before utext_close.
        breaker->setText(kNoText);
    }
    utext_close(ut);
    return boundary;
}

// Judged by the first code point alone, whatever marks follow it. Empty text gives -1, which the
// sign test stops from being cast to a huge code point.
bool isWhiteSpaceCharacter(std::string_view character) {
    const int c = firstCodePoint(character);
    return c >= 0 && isWhiteSpace(static_cast<char32_t>(c));
}

// Leading, trailing and repeated white space yields no empty words. The views point into text.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t wordStart = 0;
    bool inWord = false;
    while (i < text.size()) {
        const std::size_t start = i;
        const utf8::Decoded decoded = utf8::decodeAt(text, i);
        i += decoded.length;
        const bool space = utf8::isWhiteSpace(decoded.codePoint);
        if (space && inWord) {
            out.push_back(text.substr(wordStart, start - wordStart));
            inWord = false;
        } else if (!space && !inWord) {
            wordStart = start;
            inWord = true;
        }
    }
    // A word that runs to the end of the text has no space after it to close it.
    if (inWord) {
        out.push_back(text.substr(wordStart));
    }
    return out;
}

namespace {

// The folding of text that is not simple, in UTF-16.
icu::UnicodeString foldedUnicode(std::string_view text) {
    const std::string valid = sanitizedUtf8(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(valid);
    // Decomposing first turns accents into code points of their own, which can then be dropped:
    // «É» becomes e + U+0301 and ends as «e».
    s = normalizedWith(nfdNormalizer(), s);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    static const icu::Locale kEnglish("en", "US");  // constructing a Locale costs more than the folding
    s.toLower(kEnglish);
    // Case mappings can bring marks of their own (İ folds to i + U+0307): decompose again before dropping.
    s = withoutNonSpacingMarks(normalizedWith(nfdNormalizer(), s));
    // Decomposition also split Hangul syllables into jamo; composing puts them back together.
    return normalizedWith(nfcNormalizer(), s);
}

// Letter or number by the first code point of the character. A keycap («1️⃣») starts with a digit but
// is an emoji, which separates like any other symbol.
bool isLetterOrNumber(const icu::UnicodeString& s, int32_t start, int32_t end) {
    const UChar32 c = s.char32At(start);
    if (s.indexOf(static_cast<char16_t>(0x20E3), start, end - start) >= 0) {  // COMBINING ENCLOSING KEYCAP
        return false;
    }
    // The numeric type admits digits and also characters such as «½», which are not alphabetic.
    return u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::string folded(std::string_view text) {
    if (isSimple(text)) {
        std::string out(text);
        // No byte of a Hangul syllable falls between A and Z, and simple text has no marks to
        // drop, so lowering ASCII letters is the whole folding: «Dan 민» becomes «dan 민».
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') {
                ch = static_cast<char>(ch - 'A' + 'a');
            }
        }
        return out;
    }
    std::string out;
    foldedUnicode(text).toUTF8String(out);
    return out;
}

// Folds first, then collects neighbouring letter or number characters into runs, and anything else
// separates: «Hé, Dan!» gives «he» and «dan», and «don't» gives «don» and «t».
std::vector<std::string> foldedLetterNumberRuns(std::string_view text) {
    const icu::UnicodeString s = foldedUnicode(text);
    std::vector<std::string> runs;
    // -1 means no run is open, so endRun can be called at every separator, even several in a row.
    int32_t runStart = -1;
    const auto endRun = [&](int32_t end) {
        if (runStart >= 0) {
            std::string& run = runs.emplace_back();
            s.tempSubStringBetween(runStart, end).toUTF8String(run);
            runStart = -1;
        }
    };
    icu::BreakIterator* breaker = characterBreaker();
    if (breaker == nullptr) {
        // Without ICU data, code points stand in for characters.
        for (int32_t i = 0; i < s.length();) {
            const int32_t next = i + U16_LENGTH(s.char32At(i));
            if (isLetterOrNumber(s, i, next)) {
                runStart = runStart < 0 ? i : runStart;
            } else {
                endRun(i);
            }
            i = next;
        }
        endRun(s.length());
        return runs;
    }
    // Positions are UTF-16 indices into s here, not byte offsets.
    breaker->setText(s);
    int32_t start = breaker->first();
    for (int32_t end = breaker->next(); end != icu::BreakIterator::DONE; start = end, end = breaker->next()) {
        if (isLetterOrNumber(s, start, end)) {
            runStart = runStart < 0 ? start : runStart;
        } else {
            endRun(start);
        }
    }
    // Closes a run that reaches the end of the text, where no separator follows.
    endRun(s.length());
    static const icu::UnicodeString kNoText;
    // s is local, while the thread's iterator lives on and would keep referring to it.
    breaker->setText(kNoText);
    return runs;
}

// Empty text gives -1 and an ill-formed start gives U+FFFD, so callers can tell the two apart.
int firstCodePoint(std::string_view text) {
    if (text.empty()) {
        return -1;
    }
    const char32_t c = utf8::decodeAt(text, 0).codePoint;
    return c == utf8::kInvalid ? 0xFFFD : static_cast<int>(c);
}

int lastCodePoint(std::string_view text) {
    if (text.empty()) {
        return -1;
    }
    std::size_t i = text.size();
    // Reads backwards from the end, so the cost does not grow with the text: in «a민» it steps from
    // offset 4 to 1.
    const UChar32 c = previousCodePoint(text, 0, i);
    return c < 0 ? 0xFFFD : c;
}

}  // namespace zelvo::text
