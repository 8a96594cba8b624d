#include "matching/korean_wake_phrase_policy.h"

#include <array>

#include "matching/matching_internals.h"
#include "matching/unicode_text.h"

namespace zelvo {
namespace {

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
    const matching_internals::TokenInfo info = matching_internals::tokenInfo(std::move(tokens));
    for (const std::string& phrase : normalizedWakePhrases(phrases)) {
        for (const std::string& form : koreanAcceptedForms(phrase)) {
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

bool containsKoreanForm(const std::vector<std::string>& tokens, std::string_view form) {
    return matching_internals::containsKoreanForm(matching_internals::tokenInfo(tokens),
                                                  matching_internals::koreanFormKey(text::nfc(form)));
}

bool hasKoreanFinalConsonant(std::string_view input) {
    const int last = text::lastCodePoint(text::nfc(input));
    return text::isHangulSyllable(last) && (last - 0xAC00) % 28 != 0;
}

bool isSingleHangulSyllable(std::string_view input) {
    const std::string s = text::nfc(input);
    return !s.empty() && text::isHangulSyllable(text::firstCodePoint(s)) && text::characterCount(s) == 1;
}

namespace matching_internals {

std::uint32_t head(std::string_view s) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < 4 && i < s.size(); ++i) {
        h = (h << 8) | static_cast<unsigned char>(s[i]);
    }
    return h;
}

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
                count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
            }
            info.characterCounts.push_back(count);
            info.isLoneSyllable.push_back(token.size() == 3 && static_cast<unsigned char>(token[0]) >= 0x80);
        } else {
            info.characterCounts.push_back(text::characterCount(token));
            info.isLoneSyllable.push_back(isSingleHangulSyllable(token));
        }
    }
    info.tokens = std::move(tokens);
    return info;
}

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
            if (tokens[start].size() >= 4 && f.size() >= 4 && info.heads[start] != form.head) {
                continue;
            }
            std::size_t offset = 0;
            std::size_t count = 0;
            for (std::size_t j = start; j < n; ++j) {
                count += info.characterCounts[j];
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

}  // namespace matching_internals
}  // namespace zelvo
