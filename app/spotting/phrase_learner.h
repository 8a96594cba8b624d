#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embedding/speech_embedding.h"
#include "spotting/head_trainer.h"
#include "spotting/learning_texts.h"
#include "spotting/speech_synthesizer.h"
#include "spotting/spotter_cache.h"
#include "spotting/spotter_head.h"

namespace zelvo::spotting {

// How much synthetic speech a phrase is learned from.
struct LearningSettings {
    std::vector<SynthVoice> voices;      // the speakers of calls and near-misses
    std::vector<SynthVoice> bankVoices;  // the speakers of the ordinary-talk bank
    std::size_t voicesPerCarrier = 4;    // speakers of each form in each carrier (all say it alone)
    std::size_t copies = 2;              // augmented copies of each positive clip
    std::size_t bankSentences = 72;
    std::size_t hidden = 128;
    TrainingOptions training;
    unsigned threads = 2;
    std::uint32_t seed = 7;
    LearningLanguage language = koreanLearning();
};

// Twelve espeak-ng variants at several rates and pitches, two worker threads.
LearningSettings defaultLearningSettings();
// The same amounts for English: espeak-ng's British, Received Pronunciation, Lancaster and West
// Midlands voices, with variants.
LearningSettings englishLearningSettings();

// Called with the share done (0…1); returning false cancels.
using LearningProgress = std::function<bool(double)>;

struct LearningError {
    std::string description;
};

// Learns a head per phrase from synthesized speech: the phrase's call forms in carriers, augmented,
// against the bank of ordinary talk, near-misses made of the phrase's own syllables and other names'
// and phrases' calls; and keeps it in the cache.
class PhraseLearner {
public:
    PhraseLearner(std::shared_ptr<const SpeechEmbedding> embedding,
                  std::shared_ptr<const SpeechSynthesizer> synthesizer, SpotterCache cache,
                  LearningSettings settings = defaultLearningSettings());

    // The phrase's head from the cache, else learned now and stored. Two learners for one phrase (the
    // panel's and the capture thread's) take turns on a lock file, so the second reads what the first
    // learned. Nothing when cancelled; throws LearningError when synthesis or the cache fails.
    std::optional<SpotterHead> headFor(std::string_view phrase, const std::vector<std::string>& otherPhrases,
                                       const LearningProgress& progress = {});
    // Learns without looking at the cache and without storing.
    std::optional<SpotterHead> learn(std::string_view phrase, const std::vector<std::string>& otherPhrases,
                                     const LearningProgress& progress = {});

    const SpotterCache& cache() const { return m_cache; }

private:
    std::optional<Eigen::MatrixXf> bank(const LearningProgress& progress);

    std::shared_ptr<const SpeechEmbedding> m_embedding;
    std::shared_ptr<const SpeechSynthesizer> m_synthesizer;
    SpotterCache m_cache;
    LearningSettings m_settings;
};

// The stacked input whose last step is embeddings[last]: kStackedSteps embeddings, oldest first.
void stackInput(const std::vector<Embedding>& embeddings, std::size_t last, float* out);

}  // namespace zelvo::spotting
