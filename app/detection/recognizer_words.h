// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// The words the recogniser should be able to output for one contextual string: ASCII-folded, lower
// case, split at anything but letters, digits and apostrophes («Dr. Smith» → «dr», «smith»;
// «José» → «jose»; «민수» → «minsu»).
std::vector<std::string> recognizerWords(const std::string& contextualString);

// How a number is said, in the dictionary's words («47» → «forty», «seven»; «007» digit by digit);
// empty for anything but digits.
std::vector<std::string> spokenNumber(std::string_view digits);
bool isDigits(std::string_view word);

// The word a title written short is spoken as («dr» → «doctor»), if it is one.
std::optional<std::string> spokenAbbreviation(std::string_view word);

// Where a revised hypothesis `next` differs from the words `taken` from the one before, as a range
// [first, second) of `next`: everything after them when it only grew; else the span from its first to
// its last changed word (those outside a longest common subsequence), widened by `context` words on each
// side, so that a phrase of context + 1 words that the revision completes is whole in it. Empty when
// nothing was added or changed.
std::pair<std::size_t, std::size_t> revisedSpan(const std::vector<std::string>& taken,
                                                const std::vector<std::string>& next, std::size_t context);

// The words of revisedSpan.
std::vector<std::string> revisedWords(const std::vector<std::string>& taken,
                                      const std::vector<std::string>& next, std::size_t context);

std::string joinedWords(const std::vector<std::string>& words);

}  // namespace zelvo
