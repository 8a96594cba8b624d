// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::spotting {

// The ways a phrase is said as a call, each written as the transcript matching accepts for it: the
// phrase alone, and for a one-word phrase with 씨, with 님 and with the vocative its last syllable
// takes (아 after a final consonant, 야 after a vowel). Empty for a blank phrase.
std::vector<std::string> spokenCallForms(std::string_view phrase);

// The phrases behind a recogniser's contextual strings (every accepted form of every phrase): the
// strings that are not an address form of another string in the list, in their order.
std::vector<std::string> phrasesOfContextualStrings(const std::vector<std::string>& strings);

// The Hangul syllables of a text, in order; other characters are dropped.
std::vector<std::string> hangulSyllables(std::string_view text);

}  // namespace zelvo::spotting
