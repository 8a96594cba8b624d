// SPDX-License-Identifier: Apache-2.0
#include "detection/recognizer_words.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace zelvo {
namespace {

// Turns phrases into plain words for a recogniser and compares successive hypotheses word by word.
// recognizerWords folds a phrase to ASCII, lowers its case and splits it; spokenNumber and
// spokenAbbreviation take single words in that form and give what is said for them. revisedSpan
// finds the part of a new hypothesis that differs from the words already taken, and revisedWords
// copies it out. The only state that changes between calls is the transliterator, made once on
// first need and used under a mutex.
std::string toLowerAscii(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string asciiFolded(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return text;  // spares loading the transliteration tables for the usual case
    }
    static std::mutex mutex;
    static std::unique_ptr<icu::Transliterator> transliterator;
    static bool tried = false;
    std::lock_guard lock(mutex);
    // Creation is tried once, so a failure is not repeated for each phrase. Text then comes back
    // unfolded, and recognizerWords splits at its non-ASCII bytes: "Zoë" gives "zo" instead of
    // "zoe".
    if (!tried) {
        tried = true;
        UErrorCode status = U_ZERO_ERROR;
        transliterator.reset(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Any-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            transliterator.reset();
        }
    }
    if (!transliterator) {
        return text;
    }
    auto unicode = icu::UnicodeString::fromUTF8(text);
    transliterator->transliterate(unicode);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<std::string> recognizerWords(const std::string& contextualString) {
    std::vector<std::string> words;
    std::string current;
    // Folding comes before lowering because it can yield capitals: "É" becomes "E", then "e". For
    // example, "Hey, Dr. O'Neil!" gives "hey", "dr" and "o'neil".
    for (const char c : toLowerAscii(asciiFolded(contextualString))) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && (std::isalnum(u) || c == '\'')) {
            current += c;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    // An apostrophe alone or at the ends is punctuation, not part of the word.
    std::vector<std::string> cleaned;
    // For "'n'" the first and last other characters are both at index 1, so one character is kept:
    // "n". Apostrophes inside a word stay.
    for (auto& w : words) {
        const auto first = w.find_first_not_of('\'');
        if (first == std::string::npos) {
            continue;
        }
        cleaned.push_back(w.substr(first, w.find_last_not_of('\'') - first + 1));
    }
    return cleaned;
}

// An empty word is not a number, and only ASCII digits count, whatever the locale.
bool isDigits(std::string_view word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives no words for anything but digits. "1984" becomes "one thousand nine hundred eighty four",
// "007" becomes "zero zero seven", and a lone "0" is still "zero".
std::vector<std::string> spokenNumber(std::string_view digits) {
    static constexpr std::array<const char*, 20> kOnes = {
        "zero",     "one",     "two",     "three",     "four",     "five",    "six",
        "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
        "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    // The first two entries are never read, since numbers below 20 come from kOnes.
    static constexpr std::array<const char*, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                          "fifty", "sixty", "seventy", "eighty", "ninety"};
    std::vector<std::string> words;
    if (!isDigits(digits)) {
        return words;
    }
    // A leading zero («007») or more than six digits is read digit by digit, as people say them.
    if (digits.size() > 6 || (digits.size() > 1 && digits.front() == '0')) {
        for (const char c : digits) {
            words.emplace_back(kOnes[static_cast<std::size_t>(c - '0')]);
        }
        return words;
    }
    // Needs n below 1000, or the index into kOnes would run past its end. The early return keeps
    // 300 from ending in "zero".
    const auto belowThousand = [&](unsigned n) {
        if (n >= 100) {
            words.emplace_back(kOnes[n / 100]);
            words.emplace_back("hundred");
            n %= 100;
            if (n == 0) {
                return;
            }
        }
        if (n < 20) {
            words.emplace_back(kOnes[n]);
        } else {
            words.emplace_back(kTens[n / 10]);
            if (n % 10 != 0) {
                words.emplace_back(kOnes[n % 10]);
            }
        }
    };
    // At most six digits get here, so the conversion cannot overflow and the thousands part is at
    // most 999, as belowThousand needs.
    const auto value = static_cast<unsigned>(std::stoul(std::string(digits)));
    if (value >= 1000) {
        belowThousand(value / 1000);
        words.emplace_back("thousand");
        if (value % 1000 != 0) {
            belowThousand(value % 1000);
        }
    } else {
        belowThousand(value);
    }
    return words;
}

// Keys are in the form recognizerWords gives, lower case without the full stop: "dr" is found,
// "Dr." is not. The transparent comparator looks up the view without building a string.
std::optional<std::string> spokenAbbreviation(std::string_view word) {
    // Titles written short but spoken in full.
    static const std::map<std::string, std::string, std::less<>> kSpoken = {
        {"dr", "doctor"},      {"mr", "mister"},    {"mrs", "missus"},    {"ms", "miz"},
        {"prof", "professor"}, {"st", "saint"},     {"jr", "junior"},     {"sr", "senior"},
        {"capt", "captain"},   {"sgt", "sergeant"}, {"lt", "lieutenant"}, {"gen", "general"},
        {"rev", "reverend"},   {"fr", "father"},    {"hon", "honorable"},
    };
    const auto found = kSpoken.find(word);
    return found == kSpoken.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Returns a half-open range of indexes into next, empty when nothing was added or changed. With
// context 1, "call mini sue now please" revised to "call minnie sue now please" gives {0, 3}: the
// changed word and one neighbour on each side. Pure growth returns just the new words, without
// context.
std::pair<std::size_t, std::size_t> revisedSpan(const std::vector<std::string>& taken,
                                                const std::vector<std::string>& next, std::size_t context) {
    std::size_t prefix = 0;
    while (prefix < taken.size() && prefix < next.size() && taken[prefix] == next[prefix]) {
        ++prefix;
    }
    if (prefix == taken.size()) {  // the usual case: the hypothesis only grew
        return {prefix, next.size()};
    }
    // The words of `next` outside a longest common subsequence with `taken` are the changed ones (only
    // the tails after the common prefix need comparing). Utterances are at most some dozens of words.
    const std::size_t n = taken.size() - prefix;
    const std::size_t m = next.size() - prefix;
    // lcs[i][j] is the length of the longest common subsequence of the tails from i and j. The
    // extra row and column of zeros stand for an empty tail, so the table is filled from the end
    // backwards.
    std::vector<std::vector<std::uint16_t>> lcs(n + 1, std::vector<std::uint16_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            lcs[i][j] = taken[prefix + i] == next[prefix + j]
                            ? static_cast<std::uint16_t>(lcs[i + 1][j + 1] + 1)
                            : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        }
    }
    std::optional<std::size_t> first;
    std::size_t last = 0;
    // Walks forward along one longest match. Words of next that the match passes over are the
    // changed ones; only the first and last are kept, so unchanged words between two changes fall
    // inside the span.
    for (std::size_t i = 0, j = 0; j < m;) {
        if (i < n && taken[prefix + i] == next[prefix + j]) {
            ++i;
            ++j;
        } else if (i < n && lcs[i + 1][j] >= lcs[i][j + 1]) {
            ++i;  // a word the revision dropped
        } else {
            first = first.value_or(prefix + j);
            last = prefix + j;
            ++j;
        }
    }
    if (!first) {
        return {next.size(), next.size()};  // words dropped, none changed
    }
    // The indexes are unsigned, so the start is compared before subtracting; both ends are held
    // within next.
    return {*first > context ? *first - context : 0, std::min(next.size(), last + context + 1)};
}

std::vector<std::string> revisedWords(const std::vector<std::string>& taken,
                                      const std::vector<std::string>& next, std::size_t context) {
    const auto [from, to] = revisedSpan(taken, next, context);
    return {next.begin() + static_cast<std::ptrdiff_t>(from), next.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) {
            out += ' ';
        }
        out += w;
    }
    return out;
}

}  // namespace zelvo
