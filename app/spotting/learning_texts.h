// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::spotting {

// What a call is said around: text before and after the form (either may be empty).
struct Carrier {
    std::string_view before;
    std::string_view after;
    bool bareOnly = false;  // said only with the bare name: a title follows («민수 팀장님»)
};

// The carriers positives are said in: the form alone, «저기요 …», «…, 잠깐만요», «…, 이리 와» and a few more.
std::span<const Carrier> callCarriers();

// Ordinary office talk without a call, for the bank of negatives every head shares.
std::span<const std::string_view> ordinaryKoreanSentences();

// Common given names, for calls that are not the user's.
std::span<const std::string_view> commonKoreanNames();

// Sentences that hold a phrase's sounds without calling it: its syllables inside longer words, the
// phrase followed by a syllable that makes another word, and calls of names one syllable apart.
// Texts equal to a call form of the phrase are left out.
std::vector<std::string> nearMissTexts(std::string_view phrase);

// What a language's phrases are learned from: how a phrase is called, what it is said around, the
// ordinary talk and other names negatives are made of.
struct LearningLanguage {
    std::vector<std::string> (*callForms)(std::string_view phrase) = nullptr;
    std::vector<std::string> (*nearMisses)(std::string_view phrase) = nullptr;
    std::span<const Carrier> carriers;
    std::span<const std::string_view> ordinarySentences;
    std::span<const std::string_view> commonNames;
    std::string_view otherPhraseLead;  // said before another phrase's call
};

LearningLanguage koreanLearning();

// A sentence of ordinary talk put together at random (for the bank of talk): office Korean, English.
std::string koreanTalk(std::mt19937& random);
std::string englishTalk(std::mt19937& random);

// English: a phrase is called as it is written (the forms English matching accepts); carriers, office
// talk, names and near-misses (the phrase inside longer words, rhymes, names a sound apart) in English.
LearningLanguage englishLearning();
std::vector<std::string> englishCallForms(std::string_view phrase);
std::vector<std::string> englishNearMissTexts(std::string_view phrase);

}  // namespace zelvo::spotting
