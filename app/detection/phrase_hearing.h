// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace zelvo {

// Why the English recogniser cannot hear a call phrase, as the panel says it under the phrase;
// empty when it can. Asks what the recogniser itself goes by: the words it is given for the
// phrase (recognizerWords) and whether any of them can be said (its dictionary's and flite's
// pronunciations, numbers, titles written short). Korean letters are never heard: the English
// model has no sound for them, and their Latin spelling is only a guess at how the name is said.
std::string englishHearingProblem(const std::string& phrase);

}  // namespace zelvo
