// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pocketsphinx.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/ngram_model.h>

#include "detection/pocketsphinx_recognizer.h"

namespace zelvo {

// A PocketSphinx decoder made ready for a list of call phrases: the model loaded with a dictionary cut
// down to the words the language model can produce, every phrase word pronounceable, and the phrases'
// own small language model blended into the general one for the search. With `keywordPass`, the same
// decoder also spots the phrases with its keyphrase search in a second look at each utterance.
class PocketSphinxDecoder {
public:
    // Nothing, with `failure` set to a sentence for the user, when the model cannot be loaded.
    static std::unique_ptr<PocketSphinxDecoder> create(const PocketSphinxModel& model,
                                                       const std::vector<std::string>& contextualStrings,
                                                       bool keywordPass, std::string& failure);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    ps_decoder_t* get() const { return m_decoder; }

    // An utterance of the n-gram search: audio in, then its end. False when the decoder fails.
    bool startUtterance();
    bool process(const int16* samples, std::size_t count);
    void endUtterance();

    // A call phrase the keyphrase search heard in the last utterance, at frames [start, end] counted as
    // the n-gram search's segments count them.
    struct KeywordHit {
        std::size_t phrase;  // index into phrases()
        int start;
        int end;
        // log10 of how much likelier the phrase's phones are there than the likeliest free phone
        // sequence, per phone of the phrase: down to minus the threshold's exponent per phone for a
        // guess, well above 0 for a name clearly said (the phrase's phones in context beat free ones).
        double score;
    };
    // Decodes the ended utterance's sound again with the keyphrase search, then makes the n-gram search
    // current again, its lattice kept. The features' normalisation is left as the n-gram search left it;
    // what the acoustic model keeps between frames (seemingly its cache of likeliest Gaussians) still
    // carries the pass into the next utterance, which can move a score there by a tie. Empty without
    // the pass; false when the n-gram search could not be made current again.
    bool keywordHits(std::vector<KeywordHit>& hits);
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
    std::size_t phoneCount(const std::string& word) const;

    // A word of the current hypothesis, at frames [start, end].
    struct WordSpan {
        std::string word;
        int start;
        int end;
    };
    // For each word, the share of the word lattice of the utterance so far that has that word over most
    // of its frames; all 0 when no lattice can be made.
    std::vector<double> posteriors(const std::vector<WordSpan>& words) const;
    // The same with the phrases' model given only `phraseShare` of the search's prior: what the sound
    // says of a phrase with little help from its favour. As posteriors() without a phrase model.
    std::vector<double> posteriorsWithPhraseShare(const std::vector<WordSpan>& words,
                                                  float phraseShare) const;
    // A new utterance's lattice is about to be read: the posteriors of the last one are no longer valid.
    void forgetLattice();
    // The places in the final lattice of an utterance where one of `wanted` ends a path with at least
    // `minimum` of its posterior, the likeliest first; overlapping places of the same word once.
    std::vector<WordSpan> latticeWords(const std::vector<std::string>& wanted, double minimum) const;

private:
    PocketSphinxDecoder() = default;
    bool load(const PocketSphinxModel& model, const std::vector<std::string>& contextualStrings,
              std::string& failure);
    bool loadKeywordSearch();
    bool ensureWord(const std::string& word);
    ps_lattice_t* lattice() const;
    double log10Probability(int32 score) const;

    cmd_ln_t* m_config = nullptr;
    logmath_t* m_logmath = nullptr;      // shared by the blended models, which must agree on it
    ngram_model_t* m_general = nullptr;  // the general model, also held by the blend
    ps_decoder_t* m_decoder = nullptr;
    std::vector<std::vector<std::string>> m_phrases;
    std::vector<double> m_phrasePriors;
    mutable ps_lattice_t* m_lattice = nullptr;  // the ended utterance's, held by us too
    // A word of the scored lattice: where it stands and the share of the lattice through it.
    struct ScoredNode {
        std::string word;
        int start;
        int lastEnd;
        double mass;
    };
    const std::vector<ScoredNode>* scoredNodes(float phraseShare) const;
    mutable ps_lattice_t* m_scoredLattice = nullptr;  // whose posteriors are below
    mutable std::map<float, std::vector<ScoredNode>>
        m_scoredNodes;  // by the phrases' share they were scored with
    ngram_model_t* m_blend =
        nullptr;  // the search's model when it interpolates the phrases' (the decoder holds it)
    float m_phraseShare = 0;

    // The keyphrase pass: a front end of its own fed the same audio, so that it makes the very features
    // the decoder's front end made, which the keyphrase search decodes without touching the decoder's
    // front end (its noise estimate and voice detection carry on from utterance to utterance).
    fe_t* m_keywordFrontEnd = nullptr;
    std::vector<mfcc_t> m_keywordFeatures;  // the current utterance's, frame after frame
    std::vector<std::string> m_keyphrases;  // for each phrase, as the keyphrase search writes it
    std::vector<std::size_t> m_keyphrasePhones;
    std::vector<mfcc_t> m_cepstralMeanAtStart;  // the live mean normalisation's state at utterance start
    std::vector<mfcc_t> m_cepstralSumAtStart;
    int32 m_cepstralFramesAtStart = 0;
};

}  // namespace zelvo
