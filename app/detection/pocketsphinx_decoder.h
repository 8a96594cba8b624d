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
    // The phones of a word, or empty when the dictionary has none.
    std::string pronunciation(const std::string& word) const;

private:
    PocketSphinxDecoder() = default;
    bool load(const PocketSphinxModel& model, const std::vector<std::string>& contextualStrings,
              std::string& failure);
    bool ensureWord(const std::string& word);
    ngram_model_t* readPhraseModel(const std::vector<std::vector<std::string>>& phrases);

    cmd_ln_t* m_config = nullptr;
    logmath_t* m_logmath = nullptr;  // shared by the blended models, which must agree on it
    ps_decoder_t* m_decoder = nullptr;
    std::vector<std::vector<std::string>> m_phrases;
};

}  // namespace zelvo
