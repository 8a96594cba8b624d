// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

// What a call phrase risks when it is spoken around the user.
enum class PhraseAdvice {
    none,
    // One short syllable («Dan», «민»): easily misheard in other words.
    shortPhrase,
    // A very frequent English word, or one that sounds like it («Will», «Mark», «Ann» for "an"):
    // heard when it is used and nobody is calling.
    commonWord,
};

PhraseAdvice phraseAdvice(std::string_view phrase);

// The advice as the panel and `zelvo hints` say it, in the interface language; empty for none.
std::string phraseAdviceText(PhraseAdvice advice);

}  // namespace zelvo
