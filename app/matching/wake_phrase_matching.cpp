// SPDX-License-Identifier: Apache-2.0
#include "matching/wake_phrase_matching.h"

#include "matching/matching_internals.h"
#include "matching/unicode_text.h"

namespace zelvo {

// Call-phrase matching runs by two routes. The free functions pick a policy from the locale
// identifier and hand it the phrases on each call. WakePhraseMatcher does the phrase side of the
// work once, in its constructor: it normalises the phrases, derives their forms and stores these
// in a Prepared table. Its match then only has to tokenise the transcript and compare it with that
// table. The table is filled before it is stored behind a pointer to const, and copies of a
// matcher share it.
std::unique_ptr<WakePhrasePolicy> wakePhrasePolicy(std::string_view localeIdentifier) {
    if (wakePhraseLanguage(localeIdentifier) == WakePhraseLanguage::english) {
        return std::make_unique<EnglishWakePhrasePolicy>();
    }
    return std::make_unique<KoreanWakePhrasePolicy>();
}

std::optional<WakePhraseMatch> matchWakePhrases(std::string_view transcript,
                                                const std::vector<std::string>& phrases,
                                                std::string_view localeIdentifier) {
    return wakePhrasePolicy(localeIdentifier)->match(transcript, phrases);
}

std::vector<std::string> wakePhraseContextualStrings(const std::vector<std::string>& phrases,
                                                     std::string_view localeIdentifier) {
    return wakePhrasePolicy(localeIdentifier)->contextualHints(phrases);
}

// Each phrase with its forms in generation order, each form already in its compared shape.
struct WakePhraseMatcher::Prepared {
    struct Form {
        std::string form;                          // as generated
        std::vector<std::string> tokens;           // English comparison
        matching_internals::KoreanFormKey korean;  // Korean comparison
        // Such a form stays in the list but gets no entry in shapes, since looking for it would
        // repeat an earlier search.
        bool repeatsEarlierForm = false;           // same compared shape as an earlier form of the phrase
    };
    struct Phrase {
        std::string phrase;
        std::vector<Form> forms;
        // Korean: the distinct compared shapes in order, each with the first form of that shape.
        std::vector<matching_internals::KoreanFormKey> shapes;
        // Runs parallel to shapes: shapes[i] was made from forms[shapeForms[i]]. The two must grow
        // together.
        std::vector<std::size_t> shapeForms;
    };

    WakePhraseLanguage language = WakePhraseLanguage::korean;
    std::vector<std::string> phrases;
    std::vector<Phrase> prepared;
    std::size_t windowLimit = 32;
};

// Delegates with an empty list so that m_prepared is set here too; match then leaves at its check
// for an empty table.
WakePhraseMatcher::WakePhraseMatcher() : WakePhraseMatcher({}, "ko-KR") {}

WakePhraseMatcher::WakePhraseMatcher(const std::vector<std::string>& phrases,
                                     std::string_view localeIdentifier) {
    auto p = std::make_shared<Prepared>();
    p->language = wakePhraseLanguage(localeIdentifier);
    p->phrases = normalizedWakePhrases(phrases);
    p->windowLimit = wakePhraseWindowLimit(p->phrases);
    for (const std::string& phrase : p->phrases) {
        Prepared::Phrase entry;
        entry.phrase = phrase;
        const std::vector<std::string> forms = p->language == WakePhraseLanguage::korean
                                                   ? koreanAcceptedForms(phrase)
                                                   : std::vector<std::string>{phrase};
        for (const std::string& form : forms) {
            Prepared::Form f;
            f.form = form;
            if (p->language == WakePhraseLanguage::korean) {
                // A form without letters or numbers normalises to nothing and is dropped, as there
                // would be nothing to look for.
                const std::string normalized = normalizedWakeText(form);
                if (normalized.empty()) {
                    continue;
                }
                f.korean = matching_internals::koreanFormKey(normalized);
                // Only forms of the same phrase are compared, so two phrases may each keep the
                // same shape.
                for (const Prepared::Form& earlier : entry.forms) {
                    f.repeatsEarlierForm = f.repeatsEarlierForm || earlier.korean.normalized == normalized;
                }
            } else {
                f.tokens = matchingTokens(form);
                if (f.tokens.empty()) {
                    continue;
                }
            }
            if (p->language == WakePhraseLanguage::korean && !f.repeatsEarlierForm) {
                // Must come before f is moved into forms: the size at this point is the index f is
                // about to take. If the second of three forms repeats the first, shapes holds two
                // keys and shapeForms holds 0 and 2.
                entry.shapes.push_back(f.korean);
                entry.shapeForms.push_back(entry.forms.size());
            }
            entry.forms.push_back(std::move(f));
        }
        p->prepared.push_back(std::move(entry));
    }
    m_prepared = std::move(p);
}

WakePhraseMatcher::~WakePhraseMatcher() = default;
WakePhraseMatcher::WakePhraseMatcher(const WakePhraseMatcher&) = default;
WakePhraseMatcher& WakePhraseMatcher::operator=(const WakePhraseMatcher&) = default;
// The move takes the table along, so the accessors and match, which dereference m_prepared
// unchecked, must not be called on the source until it is assigned again.
WakePhraseMatcher::WakePhraseMatcher(WakePhraseMatcher&&) noexcept = default;
WakePhraseMatcher& WakePhraseMatcher::operator=(WakePhraseMatcher&&) noexcept = default;

WakePhraseLanguage WakePhraseMatcher::language() const {
    return m_prepared->language;
}
const std::vector<std::string>& WakePhraseMatcher::phrases() const {
    return m_prepared->phrases;
}
std::size_t WakePhraseMatcher::windowLimit() const {
    return m_prepared->windowLimit;
}

std::optional<WakePhraseMatch> WakePhraseMatcher::match(std::string_view transcript) const {
    const Prepared& p = *m_prepared;
    if (p.prepared.empty()) {
        return std::nullopt;
    }
    // Kept in a variable because the Korean branch passes it on to tokenInfo; matchingTokens would
    // scan for it but not report it.
    const bool simple = text::isSimple(transcript);
    std::vector<std::string> tokens =
        simple ? matching_internals::simpleMatchingTokens(transcript) : matchingTokens(transcript);
    if (tokens.empty()) {
        return std::nullopt;
    }
    if (p.language == WakePhraseLanguage::english) {
        // The order of the phrases decides, not the place in the transcript: with phrases A and B,
        // a transcript saying B and then A reports A.
        for (const Prepared::Phrase& phrase : p.prepared) {
            for (const Prepared::Form& form : phrase.forms) {
                if (containsTokenSequence(tokens, form.tokens)) {
                    return matching_internals::makeMatch(phrase.phrase, transcript, form.form);
                }
            }
        }
        return std::nullopt;
    }
    // The tokens are moved away here, so whatever needs them has to run before this line, as the
    // English branch does.
    const matching_internals::TokenInfo info = matching_internals::tokenInfo(std::move(tokens), simple);
    for (const Prepared::Phrase& phrase : p.prepared) {
        // «민수 님» compares as «민수님»: only the first form of each shape is looked for.
        if (const auto shape = matching_internals::firstContainedKoreanForm(info, phrase.shapes)) {
            // The shape index is led back through shapeForms, so the match reports the form as
            // generated, not its compared shape.
            return matching_internals::makeMatch(phrase.phrase, transcript,
                                                 phrase.forms[phrase.shapeForms[*shape]].form);
        }
    }
    return std::nullopt;
}

}  // namespace zelvo
