// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "detection/recognizer.h"
#include "embedding/speech_embedding.h"
#include "spotting/phrase_learner.h"
#include "spotting/phrase_spotter.h"
#include "spotting/speech_synthesizer.h"

namespace zelvo::spotting {

// How learning a phrase goes, told from the thread that learns it.
struct LearningReport {
    std::string phrase;
    double progress = 0.0;  // 0…1
    bool finished = false;
    std::string failure;  // set when it finished without a head
    // Not a phrase but the bank of ordinary talk every phrase is learned against (made once).
    bool bank = false;
};
using LearningObserver = std::function<void(const LearningReport&)>;

struct SpotterRecognizerOptions {
    // Learn every phrase before the first sound is heard (the command line, where a file would be over
    // before a phrase is learned); otherwise phrases are learned beside the capture and join as they
    // are ready, so starting never waits.
    bool learnBeforeListening = false;
    LearningObserver observer;
    // Asked often while learning before listening; false stops it (within a fraction of a second):
    // the phrases not learned yet are left out and nothing half-learned is kept.
    std::function<bool()> keepLearning;
    LearningSettings settings = defaultLearningSettings();
    ReportingRule rule;
};

// The Korean recogniser: a spotter per call phrase over the speech embedding, learned on this machine
// from synthesized speech. What it hands on is not a transcript of everything said but, at each call
// it hears, the call form it heard («민수야») appended to what it handed on before, which the phrase
// matching and the detection gate take like any transcript.
class SpotterRecognizer final : public Recognizer {
public:
    SpotterRecognizer(std::shared_ptr<const SpeechEmbedding> embedding, std::string modelChecksum,
                      std::filesystem::path cacheFolder, std::shared_ptr<const SpeechSynthesizer> synthesizer,
                      SpotterRecognizerOptions options = {});

    // The model loaded and a cache folder is known.
    bool isAvailable() override;
    bool supportsOnDeviceRecognition() override { return true; }
    // Throws DetectionError when learning before listening fails.
    std::unique_ptr<RecognitionRequest> makeRequest(RecognitionSettings settings) override;
    std::unique_ptr<RecognitionTask> recognitionTask(RecognitionRequest& request,
                                                     RecognitionResultHandler handler) override;

private:
    std::shared_ptr<const SpeechEmbedding> m_embedding;
    std::string m_modelChecksum;
    std::filesystem::path m_cacheFolder;
    std::shared_ptr<const SpeechSynthesizer> m_synthesizer;
    SpotterRecognizerOptions m_options;
};

// Whether a locale identifier is Korean ("ko", "ko-KR", "ko_KR").
bool isKoreanLocale(const std::string& localeIdentifier);

// The spotter over the installed model with espeak-ng and the user's cache folder. When the model
// cannot be loaded the recogniser is unavailable; spotterModelProblem says why.
std::unique_ptr<Recognizer> makeInstalledSpotterRecognizer(SpotterRecognizerOptions options = {});

// What keeps the installed model from being used and how to install it, in one line; empty when
// nothing does.
std::string spotterModelProblem();

}  // namespace zelvo::spotting
