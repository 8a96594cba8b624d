// SPDX-License-Identifier: Apache-2.0
#include "matching/english_wake_phrase_policy.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

// Checks that the English policy finds a configured phrase only as a run of whole tokens, with
// case and punctuation ignored. Phrases are tried in the order given, and the first one found
// fills a WakePhraseMatch with the phrase, the transcript, the form that matched and a reason. The
// last two tests call the helpers matchAcceptedForms, which takes the form generator as an
// argument, and containsTokenSequence directly.
TEST(EnglishWakePhrasePolicyTest, WholeTokenRunsOnly) {
    // A hyphen separates tokens, so "mary-ann" matches "Mary Ann" while "Maryann" does not. A
    // phrase without any token, such as "...", matches nothing, not even itself.
    const struct {
        std::string phrase;
        std::string transcript;
        bool found;
    } cases[] = {
        {"Ann", "hey, ANN!", true},
        {"Ann", "Annie", false},
        {"Ann", "Anna", false},
        {"Ann", "Joanne", false},
        {"Mary Ann", "mary-ann, come here", true},
        {"Mary Ann", "Maryann", false},
        {"Mary Ann", "Ann Mary", false},
        {"Dr. Smith", "dr smith", true},
        {"Dr. Smith", "Dr Smith", true},
        {"Dr. Smith", "doctor smith", false},
        {"Zoë", "zoe are you there", true},
        {"Minsu Kim Lee", "minsu kim", false},  // longer than the transcript
        {"...", "...", false},
        {"Alex", "   ", false},
        {"민수", "민수야", false},  // no address forms in English
        {"민수", "저기 민수 왔어", true},
    };
    const EnglishWakePhrasePolicy policy;
    for (const auto& c : cases) {
        const auto match = policy.match(c.transcript, {c.phrase});
        EXPECT_EQ(match.has_value(), c.found) << c.phrase << " in " << c.transcript;
        if (match) {
            EXPECT_EQ(match->matchedForm, match->targetPhrase);
            EXPECT_EQ(match->reason, "configured-phrase");
            // matchedText is the whole transcript as passed in, not just the part that matched.
            EXPECT_EQ(match->matchedText, c.transcript);
        }
    }
}

TEST(EnglishWakePhrasePolicyTest, EarlierPhraseWinsAndPhrasesAreTrimmed) {
    const EnglishWakePhrasePolicy policy;
    // List order decides, not length: "Kim" wins although "Kim Lee" would cover more of the
    // transcript.
    EXPECT_EQ(policy.match("kim lee", {"Kim", "Kim Lee"}),
              (WakePhraseMatch{"Kim", "kim lee", "Kim", "configured-phrase"}));
    EXPECT_EQ(policy.match("kim lee", {"  Kim Lee\n", "Kim"}),
              (WakePhraseMatch{"Kim Lee", "kim lee", "Kim Lee", "configured-phrase"}));
    EXPECT_FALSE(policy.match("anything at all", {}));
}

TEST(EnglishWakePhrasePolicyTest, ContextualHintsAreTheCleanedPhrases) {
    const EnglishWakePhrasePolicy policy;
    EXPECT_EQ(policy.localeIdentifier(), "en-US");
    // Duplicates are found after trimming and without regard to case, and the first spelling
    // stays.
    EXPECT_EQ(policy.contextualHints({"  Alex ", "alex", "Sam"}), (Strings{"Alex", "Sam"}));
    EXPECT_EQ(policy.contextualHints({}), Strings{});
}

TEST(MatchAcceptedFormsTest, FormsInGeneratorOrderAndGeneratorSkippedWithoutTokens) {
    int calls = 0;
    const auto forms = [&](const std::string& phrase) {
        ++calls;
        // "!!" has no tokens and is passed over. "Bob jr" then wins over the plain phrase because
        // it comes earlier, and since it differs from the phrase the reason is "accepted-form".
        return Strings{"!!", phrase + " jr", phrase};
    };
    const auto match = matchAcceptedForms("hello bob jr", {"Bob"}, forms);
    ASSERT_TRUE(match);
    EXPECT_EQ(*match, (WakePhraseMatch{"Bob", "hello bob jr", "Bob jr", "accepted-form"}));
    EXPECT_EQ(calls, 1);
    calls = 0;
    // A transcript without tokens cannot match, so the generator is not called at all.
    EXPECT_FALSE(matchAcceptedForms("?!", {"Bob"}, forms));
    EXPECT_EQ(calls, 0);
}

TEST(ContainsTokenSequenceTest, Table) {
    // The sequence must be contiguous and in order: a, x, b does not contain a, b.
    const struct {
        Strings tokens;
        Strings sequence;
        bool expected;
    } cases[] = {
        {{"a", "b", "c"}, {"b", "c"}, true},  {{"a", "b", "c"}, {"a"}, true},
        {{"a", "b", "c"}, {"c"}, true},       {{"a", "b", "c"}, {"c", "b"}, false},
        {{"a", "b"}, {"a", "b", "c"}, false}, {{}, {"a"}, false},
        {{"a", "x", "b"}, {"a", "b"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containsTokenSequence(c.tokens, c.sequence), c.expected)
            << ::testing::PrintToString(c.sequence);
    }
}

}  // namespace
}  // namespace zelvo
