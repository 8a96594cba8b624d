// SPDX-License-Identifier: Apache-2.0
#include "matching/korean_wake_phrase_policy.h"

#include <array>

#include "matching/matching_internals.h"
#include "matching/unicode_text.h"

namespace zelvo {
namespace {

// Finds Korean wake phrases in a transcript, including those spoken with an address ending or
// split differently into words. A one-word phrase is expanded into its forms, and a form matches
// when consecutive transcript tokens, joined without spaces, spell it exactly and no lone syllable
// follows. Facts about the tokens are computed once per transcript and facts about a form once per
// key, so that most places are rejected cheaply. Simple text is compared byte by byte; other text
// is joined and normalized again at each step.
constexpr std::string_view kHonorificNim = "님";
constexpr std::string_view kHonorificSsi = "씨";
constexpr std::string_view kVocativeAfterConsonant = "아";
constexpr std::string_view kVocativeAfterVowel = "야";

}  // namespace

std::vector<std::string> KoreanWakePhrasePolicy::contextualHints(
    const std::vector<std::string>& phrases) const {
    return uniqueForms(phrases);
}

std::optional<WakePhraseMatch> KoreanWakePhrasePolicy::match(std::string_view transcript,
                                                             const std::vector<std::string>& phrases) const {
    return matchKoreanAcceptedForms(transcript, phrases);
}

std::vector<std::string> koreanAcceptedForms(std::string_view phrase) {
    const std::string trimmedPhrase = text::nfc(text::trimmed(text::sanitizedUtf8(phrase)));
    if (trimmedPhrase.empty()) {
        return {};
    }
    const std::vector<std::string> tokens = matchingTokens(trimmedPhrase);
    if (tokens.size() != 1) {
        // Phrases of several words, or without letters, get no address forms.
        return {trimmedPhrase};
    }
    // Endings are attached to this token, while the first form returned keeps the trimmed phrase
    // as it was written.
    const std::string& stem = tokens.front();
    const std::vector<std::string_view> stemCharacters = text::characters(stem);
    const std::string_view last = stemCharacters.empty() ? std::string_view() : stemCharacters.back();
    // A stem that already ends like an address form («민수님», also «지아») gets nothing appended.
    for (const std::string_view suffix :
         std::array{kHonorificNim, kHonorificSsi, kVocativeAfterConsonant, kVocativeAfterVowel}) {
        if (last == suffix) {
            return {trimmedPhrase};
        }
    }
    // The vocative depends on the last sound: 민수 ends in a vowel and takes 야, 지훈 ends in a
    // consonant and takes 아.
    const std::string_view vocative =
        hasKoreanFinalConsonant(stem) ? kVocativeAfterConsonant : kVocativeAfterVowel;
    const std::string s(stem);
    return unique({
        trimmedPhrase,
        s + std::string(kHonorificNim),
        s + " " + std::string(kHonorificNim),
        s + std::string(kHonorificSsi),
        s + " " + std::string(kHonorificSsi),
        s + std::string(vocative),
        s + " " + std::string(vocative),
    });
}

// Different phrases can share a form: 민수 and 민수님 both give 민수님, hence the second pass of unique
// over the whole list.
std::vector<std::string> uniqueForms(const std::vector<std::string>& phrases) {
    std::vector<std::string> all;
    for (const std::string& phrase : normalizedWakePhrases(phrases)) {
        for (std::string& form : koreanAcceptedForms(phrase)) {
            all.push_back(std::move(form));
        }
    }
    return unique(all);
}

std::optional<WakePhraseMatch> matchKoreanAcceptedForms(std::string_view transcript,
                                                        const std::vector<std::string>& phrases) {
    std::vector<std::string> tokens = matchingTokens(transcript);
    if (tokens.empty()) {
        return std::nullopt;
    }
    // Built once, outside the loops, because every form of every phrase is checked against it. The
    // tokens are moved away here, so the empty test has to come before.
    const matching_internals::TokenInfo info = matching_internals::tokenInfo(std::move(tokens));
    for (const std::string& phrase : normalizedWakePhrases(phrases)) {
        for (const std::string& form : koreanAcceptedForms(phrase)) {
            // The search uses this normalized text, but the match reports the form itself.
            const std::string normalized = normalizedWakeText(form);
            if (normalized.empty()) {
                continue;
            }
            if (matching_internals::containsKoreanForm(info, matching_internals::koreanFormKey(normalized))) {
                return matching_internals::makeMatch(phrase, transcript, form);
            }
        }
    }
    return std::nullopt;
}

// For a single check: the token facts are rebuilt on each call. The form is only composed to NFC
// here, so it must otherwise be written as the joined tokens are.
bool containsKoreanForm(const std::vector<std::string>& tokens, std::string_view form) {
    return matching_internals::containsKoreanForm(matching_internals::tokenInfo(tokens),
                                                  matching_internals::koreanFormKey(text::nfc(form)));
}

bool hasKoreanFinalConsonant(std::string_view input) {
    const int last = text::lastCodePoint(text::nfc(input));
    // Unicode lays out the syllables from U+AC00 in groups of 28, one place per final consonant,
    // with place 0 for none. 수 (U+C218) is at 5656, remainder 0; 훈 (U+D6C8) is at 10952, remainder
    // 4. Text not ending in a syllable gives false.
    return text::isHangulSyllable(last) && (last - 0xAC00) % 28 != 0;
}

bool isSingleHangulSyllable(std::string_view input) {
    const std::string s = text::nfc(input);
    return !s.empty() && text::isHangulSyllable(text::firstCodePoint(s)) && text::characterCount(s) == 1;
}

namespace matching_internals {

// Packs the first bytes into one integer for a quick comparison. A string shorter than kHeadBytes
// packs fewer bytes, so its head differs even from that of a text it begins; callers compare heads
// only when both sides are long enough.
std::uint32_t head(std::string_view s) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < kHeadBytes && i < s.size(); ++i) {
        h = (h << 8) | static_cast<unsigned char>(s[i]);
    }
    return h;
}

// Fills vectors parallel to the tokens: index i describes token i in each. Passing allSimple as
// true skips the isSimple check, so the caller must already know that it holds.
TokenInfo tokenInfo(std::vector<std::string> tokens, bool allSimple) {
    TokenInfo info;
    info.characterCounts.reserve(tokens.size());
    info.isLoneSyllable.reserve(tokens.size());
    info.heads.reserve(tokens.size());
    for (const std::string& token : tokens) {
        const bool simple = allSimple || text::isSimple(token);
        info.allSimple = info.allSimple && simple;
        info.heads.push_back(head(token));
        if (simple) {
            // One character per code point: count the lead bytes.
            std::size_t count = 0;
            for (const char ch : token) {
                // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: 민수 is 6
                // bytes with 2 lead bytes, so 2 characters.
                count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
            }
            info.characterCounts.push_back(count);
            // A Hangul syllable takes three bytes in UTF-8; the first-byte test keeps out ASCII
            // tokens such as "abc".
            info.isLoneSyllable.push_back(token.size() == 3 && static_cast<unsigned char>(token[0]) >= 0x80);
        } else {
            info.characterCounts.push_back(text::characterCount(token));
            info.isLoneSyllable.push_back(isSingleHangulSyllable(token));
        }
    }
    info.tokens = std::move(tokens);
    return info;
}

// Does no normalizing of its own: a form passed in another spelling would simply never be found.
KoreanFormKey koreanFormKey(std::string_view normalizedForm) {
    KoreanFormKey key;
    key.normalized = std::string(normalizedForm);
    key.isSimple = text::isSimple(normalizedForm);
    key.characterCount = text::characterCount(normalizedForm);
    key.head = head(normalizedForm);
    return key;
}

bool containsKoreanForm(const TokenInfo& info, const KoreanFormKey& form) {
    const std::vector<std::string>& tokens = info.tokens;
    const std::size_t n = tokens.size();
    // After a candidate equals the form here, is the place accepted (not followed by a lone syllable)?
    const auto acceptedAfter = [&](std::size_t end) { return end + 1 == n || !info.isLoneSyllable[end + 1]; };

    if (info.allSimple && form.isSimple) {
        // Simple text joins byte by byte and counts a character per code point, so a candidate equals the
        // form exactly when its tokens spell the form from its start; no string is built.
        const std::string& f = form.normalized;
        for (std::size_t start = 0; start < n; ++start) {
            // The candidate starts with this token, so its head must agree with the form's.
            if (tokens[start].size() >= kHeadBytes && f.size() >= kHeadBytes &&
                info.heads[start] != form.head) {
                continue;
            }
            std::size_t offset = 0;
            std::size_t count = 0;
            for (std::size_t j = start; j < n; ++j) {
                count += info.characterCounts[j];
                // Stops before any byte comparison once the candidate has more characters than the
                // form.
                if (count > form.characterCount) {
                    break;
                }
                const std::string& t = tokens[j];
                // The first byte settles almost every start; compare the rest only then.
                if (f[offset] != t[0] || f.compare(offset, t.size(), t) != 0) {
                    break;
                }
                offset += t.size();
                if (offset == f.size()) {
                    // A lone syllable after the match is probably an ending that belongs to it.
                    // With tokens 민수 and 님, the form 민수 is refused here, while 민수님 is spelled by
                    // both tokens and accepted at the end of the list. A refusal ends only this
                    // start; later ones are still tried.
                    if (acceptedAfter(j)) {
                        return true;
                    }
                    break;  // any longer candidate is longer than the form
                }
            }
        }
        return false;
    }

    for (std::size_t start = 0; start < n; ++start) {
        std::string candidate;
        for (std::size_t j = start; j < n; ++j) {
            candidate += tokens[j];
            // The whole candidate is normalized again after each token, because characters may
            // combine across the join. For the same reason the loop stops only when the count is
            // exceeded: at an equal count, the next token may still merge into the last character.
            const std::string normalized = text::nfc(candidate);
            if (text::characterCount(normalized) > form.characterCount) {
                break;
            }
            if (normalized == form.normalized && acceptedAfter(j)) {
                return true;
            }
        }
    }
    return false;
}

// Returns the lowest index among the forms that occur anywhere, not the form that occurs earliest
// in the transcript.
std::optional<std::size_t> firstContainedKoreanForm(const TokenInfo& info,
                                                    const std::vector<KoreanFormKey>& forms) {
    // Each form gets one bit of a 32-bit mask, so longer lists take the form-by-form path.
    bool allSimple = info.allSimple && forms.size() <= 32;
    for (const KoreanFormKey& form : forms) {
        allSimple = allSimple && form.isSimple;
    }
    if (!allSimple) {
        for (std::size_t k = 0; k < forms.size(); ++k) {
            if (containsKoreanForm(info, forms[k])) {
                return k;
            }
        }
        return std::nullopt;
    }
    // As in containsKoreanForm's simple path, for every form at once: `alive` holds the forms the
    // candidate is still a beginning of, `found` those it has equalled at an accepted place.
    const std::vector<std::string>& tokens = info.tokens;
    const std::size_t n = tokens.size();
    // Shifted in 64 bits because shifting a 32-bit value by 32 is undefined. 3 forms give binary
    // 111, 32 forms give all bits set.
    const auto all = static_cast<std::uint32_t>((std::uint64_t{1} << forms.size()) - 1);
    // The forms of one phrase begin alike (a stem), so one head usually speaks for all.
    bool haveCommonHead = !forms.empty();
    const std::uint32_t commonHead = forms.empty() ? 0 : forms.front().head;
    for (const KoreanFormKey& f : forms) {
        haveCommonHead = haveCommonHead && f.normalized.size() >= kHeadBytes && f.head == commonHead;
    }
    std::uint32_t found = 0;
    // Once form 0 is found no lower index is possible, so the search can end.
    for (std::size_t start = 0; start < n && (found & 1u) == 0; ++start) {
        const bool longToken = tokens[start].size() >= kHeadBytes;
        if (haveCommonHead && longToken && info.heads[start] != commonHead) {
            continue;
        }
        std::uint32_t alive = all & ~found;
        // Without a common head, each form is tested against this token's head on its own, and
        // those that cannot start here are dropped.
        for (std::size_t k = 0; k < forms.size() && !haveCommonHead && longToken; ++k) {
            const KoreanFormKey& f = forms[k];
            if (f.normalized.size() >= kHeadBytes && info.heads[start] != f.head) {
                alive &= ~(1u << k);
            }
        }
        std::size_t offset = 0;
        std::size_t count = 0;
        for (std::size_t j = start; j < n && alive != 0; ++j) {
            const std::string& t = tokens[j];
            count += info.characterCounts[j];
            for (std::size_t k = 0; k < forms.size(); ++k) {
                if ((alive & (1u << k)) == 0) {
                    continue;
                }
                const KoreanFormKey& f = forms[k];
                // One offset serves all living forms, since each has matched the same tokens so
                // far. It stays inside the form, because a form is dropped as soon as it is
                // complete.
                if (count > f.characterCount || f.normalized[offset] != t[0] ||
                    f.normalized.compare(offset, t.size(), t) != 0) {
                    alive &= ~(1u << k);
                } else if (offset + t.size() == f.normalized.size()) {
                    alive &= ~(1u << k);  // any longer candidate is longer than the form
                    // For the forms 민수 and 민수님 and the tokens 민수 and 님, the first form completes
                    // before a lone syllable and is not recorded; the second completes at the last
                    // token and sets bit 1, so the result is 1.
                    if (j + 1 == n || !info.isLoneSyllable[j + 1]) {
                        found |= 1u << k;
                    }
                }
            }
            offset += t.size();
        }
    }
    if (found == 0) {
        return std::nullopt;
    }
    std::size_t first = 0;
    // Ends at the lowest set bit; the zero case has already returned, otherwise this would not
    // stop.
    while ((found & (1u << first)) == 0) {
        ++first;
    }
    return first;
}

}  // namespace matching_internals
}  // namespace zelvo
