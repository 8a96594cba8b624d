// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <array>
#include <cctype>

#include "spotting/learning_texts.h"

namespace zelvo::spotting {
namespace {

// None of these is a sentence of a call the app is measured on: the carriers a call is learned in.
constexpr std::array kCarriers{
    Carrier{"", ""},
    Carrier{"", "got a second"},
    Carrier{"morning", ""},
    Carrier{"sorry,", ""},
    Carrier{"", "over here please"},
    Carrier{"well", "the results are in"},
    Carrier{"yo", ""},
    Carrier{"", "are you coming to lunch"},
};

// Supplies the English material for learning a call: carrier phrases, unrelated sentences, names,
// and two functions that build texts from the phrase. englishNearMissTexts starts from the trimmed
// phrase englishCallForms returns, takes its last word and makes similar-sounding words from it.
// englishLearning bundles it all into one LearningLanguage, and nothing here keeps state between
// calls.
constexpr std::array<std::string_view, 48> kSentences{
    "the train was late again this morning",
    "could somebody water the plants on friday",
    "i booked the small room for the retro",
    "the heating on the third floor is broken",
    "we ran out of milk in the kitchen",
    "my laptop needs a restart before the call",
    "the new hire starts on the first of june",
    "please keep the fire door closed",
    "the numbers for april look a lot better",
    "who left their umbrella by the lift",
    "the demo went well despite the wifi",
    "i need to renew my badge this week",
    "the cleaners come in after six",
    "lunch is on the company today",
    "the projector cable is in the top drawer",
    "i am working from home on thursday",
    "they moved the all hands to the afternoon",
    "the backup finished at three in the night",
    "has anybody seen the blue stapler",
    "the delivery guy is waiting downstairs",
    "i will write up the notes after this",
    "the client wants a second opinion",
    "we should order more paper for the copier",
    "the window seat gets too much sun",
    "my headphones died in the middle of it",
    "the test suite takes forever to run",
    "the invoice went out on tuesday",
    "our flight leaves at seven tomorrow",
    "the office will be closed on monday",
    "i put the slides in the shared folder",
    "the coffee here is better than downstairs",
    "can we push this to next quarter",
    "the parking lot is full again",
    "i think the figures add up now",
    "the workshop was really useful",
    "the fridge needs a proper clean",
    "somebody set off the smoke alarm",
    "the contract expires at the end of may",
    "we need two more chairs for the panel",
    "the website was down for an hour",
    "let us keep the meeting short today",
    "the printer on this floor is out of toner",
    "i sent the draft to legal yesterday",
    "the phones were ringing all afternoon",
    "there is cake in the break room",
    "the update broke the login page",
    "i am going to grab a sandwich",
    "the bus stop moved across the street",
};

// The size is written out: a shorter list would leave empty names at the end, and a longer one
// would not compile.
constexpr std::array<std::string_view, 40> kNames{
    "Liam",  "Noah",  "Ethan", "Lucas", "Henry", "Owen",  "Leo",   "Jack",  "Ryan",  "Adam",
    "Isaac", "Simon", "Oscar", "Felix", "Hugo",  "Ivan",  "Karl",  "Colin", "Derek", "Frank",
    "Chloe", "Zoe",   "Ella",  "Mia",   "Ruby",  "Alice", "Clara", "Nora",  "Lucy",  "Holly",
    "Fiona", "Maya",  "Irene", "Paula", "Wendy", "Helen", "Tara",  "Eva",   "Lily",  "Rose",
};

// Joined to the word as they are, with no spelling rules: «smith» gives «smither» and «smithy».
constexpr std::array<std::string_view, 5> kEndings{"er", "s", "y", "ing", "ed"};
constexpr std::array<std::string_view, 8> kOnsets{"b", "d", "f", "p", "t", "l", "r", "h"};

std::string lowered(std::string_view text) {
    std::string out(text);
    // The byte is taken as unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Expects lower case. Counting y lets a word like «lynn» split into «l» and «ynn».
bool isVowel(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

}  // namespace

std::vector<std::string> englishCallForms(std::string_view phrase) {
    std::string form(phrase);
    // No character other than a space or tab means a blank phrase, which has no form to say.
    const auto first = form.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // The length is last + 1 - first: in « anna » first is 1 and last is 4, which leaves the four
    // letters. The last search cannot fail, since the first one found something.
    form = form.substr(first, form.find_last_not_of(" \t") + 1 - first);
    return {form};
}

// Builds at most 28 texts: two for each of the five endings, two for each of the eight onsets, and
// two carriers without the name. A phrase whose last word has no letters gives none.
std::vector<std::string> englishNearMissTexts(std::string_view phrase) {
    const auto forms = englishCallForms(phrase);
    std::vector<std::string> texts;
    if (forms.empty()) {
        return texts;
    }
    // The last word carries a name's sound («Dr. Smith» → «smith»).
    std::string word = lowered(forms.front());
    const auto space = word.find_last_of(" .");
    if (space != std::string::npos) {
        word = word.substr(space + 1);
    }
    // Punctuation and digits go, so «o'neil» becomes «oneil» and can be built into other words.
    word.erase(std::remove_if(word.begin(), word.end(), [](unsigned char c) { return !std::isalpha(c); }),
               word.end());
    if (word.empty()) {
        return texts;
    }
    // The phrase inside longer words.
    for (const auto ending : kEndings) {
        texts.push_back("the " + word + std::string(ending) + " files are on the desk");
        texts.push_back("we talked about " + word + std::string(ending) + " yesterday");
    }
    // Rhymes: another onset before the same vowel and ending, said as a word and called as a name.
    std::size_t vowel = 0;
    while (vowel < word.size() && !isVowel(word[vowel])) {
        ++vowel;
    }
    // «smith» has its first vowel at index 2, leaving «ith» for «bith», «dith» and so on. «anna»
    // starts with a vowel, so the onset goes in front of the whole word: «banna».
    const std::string rest = word.substr(std::min(vowel, word.size()));
    for (const auto onset : kOnsets) {
        const std::string other = std::string(onset) + rest;
        // For «holly» the onset h would give the word itself back, which is the real call and no
        // near miss. A word without a vowel leaves nothing to rhyme on, so every onset is skipped.
        if (other == word || rest.empty()) {
            continue;
        }
        texts.push_back("the " + other + " is on the table");
        texts.push_back("morning " + other);
    }
    texts.push_back("sorry, got a second");
    texts.push_back("yo, over here please");
    // A text equal to the whole phrase would be the call itself, as with the phrase «Yo, over here
    // please». Both sides are lowered because the form keeps the caller's capitals.
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [&](const std::string& t) { return lowered(t) == lowered(forms.front()); }),
                texts.end());
    return texts;
}

LearningLanguage englishLearning() {
    return LearningLanguage{&englishCallForms, &englishNearMissTexts, kCarriers, kSentences, kNames, "hey "};
}

}  // namespace zelvo::spotting
