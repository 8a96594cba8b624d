// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

namespace zelvo {

// How the call phrases' own language model places them.
enum class PhrasePriorShape {
    // Each phrase likely on its own and at the start or end of a sentence.
    alone,
    // Also where a name is called: after a greeting, before a comma's pause or the words that follow a
    // call ("can", "your", "could", …), as the whole sentence.
    inContext,
};

// sphinxbase reads models and dictionaries only from files: a private temporary one, which the caller
// removes once it is read. Empty when it cannot be written.
std::string writeTemporaryFile(const char* pattern, const std::string& text);

// The ARPA text of the phrases' model; `phrases` are lists of decoder words, none empty.
std::string phraseLanguageModel(const std::vector<std::vector<std::string>>& phrases, PhrasePriorShape shape);

// The search's model: `general` blended with the phrases' model at share `weight`, so that every phrase
// word, also one the general model lacks or holds as rare, is as reachable as a common first name in any
// context. The general model is not changed (words added to sphinxbase's binary trie model make its
// look-ups read past its arrays). Returns `general` itself, retained, when the blend cannot be made.
// The caller frees the result.
ngram_model_t* phraseBlend(cmd_ln_t* config, logmath_t* logmath, ngram_model_t* general,
                           const std::vector<std::vector<std::string>>& phrases, PhrasePriorShape shape,
                           float weight);

}  // namespace zelvo
