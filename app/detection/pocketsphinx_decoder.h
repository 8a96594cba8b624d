#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include "detection/pocketsphinx_recognizer.h"

namespace zelvo {

// A PocketSphinx decoder made ready for a list of call phrases: the model loaded with a dictionary cut
// down to the words the language model can produce, every phrase word pronounceable, and the phrases'
// own small language model blended into the general one for the search.
class PocketSphinxDecoder {
public:
    // Nothing, with `failure` set to a sentence for the user, when the model cannot be loaded.
    static std::unique_ptr<PocketSphinxDecoder> create(const PocketSphinxModel& model,
                                                       const std::vector<std::string>& contextualStrings,
                                                       std::string& failure);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    ps_decoder_t* get() const { return m_decoder; }
    // Each phrase's words as the decoder writes them, in the order of the contextual strings; phrases
    // none of whose words can be pronounced are left out.
    const std::vector<std::vector<std::string>>& phrases() const { return m_phrases; }
    // For each phrase, log10 of its words' probability in the general language model (their mean; a
    // word it lacks counts as -7).
    const std::vector<double>& phrasePriors() const { return m_phrasePriors; }
    // How much more likely the general language model finds `word` after `before` than on its own, in
    // log10: high for «will» after "he" or «bring» after «will», about 0 for a name and the word after
    // it; 0 when it lacks either word.
    double contextGain(const std::string& before, const std::string& word) const;
    // The phones of a word, or empty when the dictionary has none.
    std::string pronunciation(const std::string& word) const;

    // A word of the current hypothesis, at frames [start, end].
    struct WordSpan {
        std::string word;
        int start;
        int end;
    };
    // For each word, the share of the word lattice of the utterance so far that has that word over most
    // of its frames; all 0 when no lattice can be made.
    std::vector<double> posteriors(const std::vector<WordSpan>& words) const;
    // A new utterance's lattice is about to be read: the posteriors of the last one are no longer valid.
    void forgetLattice() { m_scoredLattice = nullptr; }
    // The places in the final lattice of an utterance where one of `wanted` ends a path with at least
    // `minimum` of its posterior, the likeliest first; overlapping places of the same word once.
    std::vector<WordSpan> latticeWords(const std::vector<std::string>& wanted, double minimum) const;

private:
    PocketSphinxDecoder() = default;
    bool load(const PocketSphinxModel& model, const std::vector<std::string>& contextualStrings,
              std::string& failure);
    bool ensureWord(const std::string& word);
    double log10Probability(int32 score) const;
    ngram_model_t* readPhraseModel(const std::vector<std::vector<std::string>>& phrases);

    cmd_ln_t* m_config = nullptr;
    logmath_t* m_logmath = nullptr;      // shared by the blended models, which must agree on it
    ngram_model_t* m_general = nullptr;  // the general model, also held by the blend
    ps_decoder_t* m_decoder = nullptr;
    std::vector<std::vector<std::string>> m_phrases;
    std::vector<double> m_phrasePriors;
    mutable ps_lattice_t* m_scoredLattice = nullptr;  // whose posteriors were last computed
};

}  // namespace zelvo
