// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "embedding/speech_embedding.h"
#include "spotting/head_trainer.h"
#include "spotting/learning_texts.h"
#include "spotting/speech_synthesizer.h"
#include "spotting/spotter_cache.h"
#include "spotting/spotter_head.h"
#include "spotting/talk_bank.h"

namespace zelvo::spotting {

// How much synthetic speech a phrase is learned from.
struct LearningSettings {
    std::vector<SynthVoice> voices;      // the speakers of calls and near-misses
    std::vector<SynthVoice> bankVoices;  // the talkers mixed into calls as another voice
    std::size_t ownVariants = 12;        // espeak-ng variants of the learner's own, besides `voices`
    std::size_t voicesPerCarrier = 3;    // speakers of each form in each carrier (all say it alone)
    std::size_t copies = 2;              // augmented copies of each positive clip
    std::size_t hidden = 128;
    TrainingOptions training;
    // The bank of ordinary talk every phrase shares, made once; a head learns from up to `bankMinutes`
    // of it (all when 0).
    TalkBankPlan talk = defaultTalkBankPlan();
    double bankMinutes = 0;
    std::size_t bankSample = 16000;  // bank windows in the first fit
    // Hard negatives: after the first fit, the bank's windows the head calls are added and it is fitted
    // again, this many rounds of `hardEpochs`, up to `hardPerRound` windows a round.
    std::size_t hardRounds = 3;
    std::size_t hardEpochs = 3;
    std::size_t hardPerRound = 2000;
    // The operating point: the head's "none" output is raised until the bank's held-out talk gives no
    // more than this many calls per hour under the reporting rule; never below `leastShift`.
    double falseCallsPerHour = 1.0;
    float leastShift = 0.0F;
    unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    std::uint32_t seed = 7;
    LearningLanguage language = koreanLearning();
};

// Twelve espeak-ng variants at several rates and pitches and twelve of the learner's own, every core.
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

    // The bank of talk from the cache, else made now (minutes on the first Korean start) and stored.
    // Nothing when cancelled; throws LearningError when synthesis fails.
    std::shared_ptr<const TalkBank> talkBank(const LearningProgress& progress = {});
    bool hasTalkBank() const;

private:
    std::shared_ptr<const TalkBank> m_bank;

    std::shared_ptr<const SpeechEmbedding> m_embedding;
    std::shared_ptr<const SpeechSynthesizer> m_synthesizer;
    SpotterCache m_cache;
    LearningSettings m_settings;
};

// A head rearranged to run over a whole run of embeddings at once: its first layer split by step (the
// standardisation folded in), so that one product gives every window's hidden layer. For scoring hours
// of talk while learning.
class RunScorer {
public:
    explicit RunScorer(const SpotterHead& head);
    // log(P(a form) / P(none)) of each window of `steps` (kEmbeddingSize × count), the first ending at
    // step kStackedSteps − 1; empty for fewer steps.
    std::vector<float> callLogOdds(const Eigen::MatrixXf& steps) const;

private:
    Eigen::Index m_hidden;
    Eigen::MatrixXf m_byStep;
    Eigen::VectorXf m_bias;
    Eigen::MatrixXf m_w2;
    Eigen::VectorXf m_b2;
};

// The stacked input whose last step is embeddings[last]: kStackedSteps embeddings, oldest first.
void stackInput(const std::vector<Embedding>& embeddings, std::size_t last, float* out);

}  // namespace zelvo::spotting
