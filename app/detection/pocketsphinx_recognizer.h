// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detection/recognizer.h"
#include "detection/recognizer_words.h"

namespace zelvo {

// Where Debian's pocketsphinx-en-us package puts the US English model.
struct PocketSphinxModel {
    std::string acousticModelDir = "/usr/share/pocketsphinx/model/en-us/en-us";
    std::string languageModelPath = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
    std::string dictionaryPath = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
    // Share of the call phrases' own small language model in the blend with the general one. sphinxbase
    // mixes the models' scores after the language weight (-lw 6.5), so a share w scales a phrase word's
    // probability by about w^(1/6.5): 0.3 by 0.83. On the corpus's tuning side 0.3 put the name of more
    // calls in the 1-best and the lattice than 0.08, with no more near-miss sentences whose 1-best has
    // one (bench/README.md, "The search's prior for the call phrases").
    float phraseWeight = 0.3F;
    // The phrases' model also places them where names are called: after a greeting, before the words
    // that follow a call, as the whole sentence; otherwise only alone and at a sentence's ends.
    bool phraseContexts = true;
};

// On-device US English recognition with PocketSphinx. Each buffer is decoded on the thread that appends
// it; partial hypotheses are delivered as the transcript so far, continued across the utterances that
// the decoder's voice activity detection cuts. Contextual strings favour the call phrases: their words
// get a pronunciation when the dictionary lacks one and a small language model blended into the
// general one. A phrase the favoured search hears reaches the transcript only once a second look at
// the same sound confirms it (CallVerifier); a phrase that fails it is left out.
class PocketSphinxRecognizer final : public Recognizer {
public:
    explicit PocketSphinxRecognizer(PocketSphinxModel model = {});

    // The model files are present.
    bool isAvailable() override;
    bool supportsOnDeviceRecognition() override { return true; }
    std::unique_ptr<RecognitionRequest> makeRequest(RecognitionSettings settings) override;
    std::unique_ptr<RecognitionTask> recognitionTask(RecognitionRequest& request,
                                                     RecognitionResultHandler handler) override;

private:
    PocketSphinxModel m_model;
};

// The recogniser for a locale identifier: PocketSphinx for English ones, none for others.
std::unique_ptr<Recognizer> makePocketSphinxRecognizer(const std::string& localeIdentifier);

// A pronunciation in the decoder's phone set ("M IH N S UW") for a word missing from the dictionary,
// from flite's lexicon and letter-to-sound rules; empty when there is none.
std::string fallbackPronunciation(const std::string& word);

}  // namespace zelvo
