// SPDX-License-Identifier: Apache-2.0
#include "spotting/spotter_recognizer.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "spotting/call_forms.h"

namespace zelvo::spotting {
namespace {

// Turns sound into call forms: a request runs incoming audio through an embedding stream, pushes
// each embedding into a phrase spotter and hands the growing text of heard forms to its handler.
// makeRequest settles where each phrase's head comes from: learned on the spot, loaded from the
// cache, or learned on a thread the request owns. Heads from that thread wait in a guarded list
// until the next append takes them, so the spotter itself needs no lock. Calls are reported only
// once recognitionTask has bound a handler.
constexpr const char* kDomain = "Phrase spotter";
// Past this the text handed on starts again from the last form, so it does not grow without end.
constexpr std::size_t kTranscriptLimit = 240;

// The caller of append works on m_stream, m_spotter and m_transcript without a lock; the learning
// thread must therefore keep to m_pending, under its mutex, and the atomic stop flag.
class SpotterRequest final : public RecognitionRequest {
public:
    SpotterRequest(std::shared_ptr<const SpeechEmbedding> embedding, PhraseSpotter spotter)
        : m_embedding(std::move(embedding)), m_stream(m_embedding->stream()), m_spotter(std::move(spotter)) {}

    ~SpotterRequest() override {
        // Set before the join: the learner sees the flag at its next progress call, and
        // destruction waits until then. Destroying a thread that is still joinable would end the
        // program.
        m_stopLearning = true;
        if (m_learning.joinable()) {
            m_learning.join();
        }
    }
    SpotterRequest(const SpotterRequest&) = delete;
    SpotterRequest& operator=(const SpotterRequest&) = delete;

    // Learns the phrases beside the capture; each head joins once learned.
    void learnLater(PhraseLearner learner, std::vector<std::string> phrases, std::vector<std::string> all,
                    LearningObserver observer) {
        // Call this at most once per request: assigning to a std::thread that is still joinable
        // terminates the program. The observer is called on this thread, not on the caller's.
        m_learning = std::thread([this, learner = std::move(learner), phrases = std::move(phrases),
                                  all = std::move(all), observer = std::move(observer)]() mutable {
            for (const auto& phrase : phrases) {
                LearningReport report;
                report.phrase = phrase;
                try {
                    auto head = learner.headFor(phrase, all, [&](double done) {
                        report.progress = done;
                        if (observer) {
                            observer(report);
                        }
                        return !m_stopLearning.load();
                    });
                    if (!head) {
                        return;  // stopped
                    }
                    // The lock is released at the end of the try block, so the observer below runs
                    // without it and cannot hold up append.
                    std::lock_guard lock(m_pendingMutex);
                    m_pending.push_back(std::move(*head));
                } catch (const LearningError& e) {
                    // A phrase that fails is still reported as finished, with this text, and the
                    // loop goes on to the next one.
                    report.failure = e.description;
                }
                report.finished = true;
                report.progress = 1.0;
                if (observer) {
                    observer(report);
                }
            }
        });
    }

    void bind(RecognitionResultHandler handler) { m_handler = std::move(handler); }
    void cancel() { m_cancelled = true; }

    void append(const AudioBuffer& buffer) override {
        if (m_cancelled) {
            return;
        }
        adoptLearnedHeads();
        std::vector<float> samples(buffer.size());
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // Scales to -1…1: a sample of 16384 becomes 0.5, and -32768 becomes -1.
            samples[i] = static_cast<float>(buffer[i]) / 32768.0F;
        }
        m_stream->append(samples);
        for (const Embedding& embedding : m_stream->take()) {
            // The spotter gets each embedding even while no handler is bound. m_cancelled is read
            // again here because the handler itself may cancel, which must silence the rest of
            // this batch.
            if (auto call = m_spotter.push(embedding); call && m_handler && !m_cancelled) {
                // The size is tested before appending, so the text can pass the limit by one form.
                // With «민수야» (9 bytes, 10 with the space) it reaches 249 bytes at the 25th call,
                // and the 26th starts again from the form alone.
                m_transcript = m_transcript.empty() || m_transcript.size() > kTranscriptLimit
                                   ? call->form
                                   : m_transcript + " " + call->form;
                m_handler(m_transcript, std::nullopt);
            }
        }
    }

    void endAudio() override {}

private:
    // Runs at the start of each append, on the caller's thread, so a head never joins while the
    // spotter is working on an embedding. A newly learned head takes effect with the next buffer.
    void adoptLearnedHeads() {
        std::lock_guard lock(m_pendingMutex);
        for (auto& head : m_pending) {
            m_spotter.addHead(std::move(head));
        }
        m_pending.clear();
    }

    // Must stay declared before m_stream: members are initialised in this order, and the stream is
    // made through this member after the constructor's parameter has been moved from.
    std::shared_ptr<const SpeechEmbedding> m_embedding;
    std::unique_ptr<SpeechEmbedding::Stream> m_stream;
    PhraseSpotter m_spotter;
    RecognitionResultHandler m_handler;
    std::atomic<bool> m_cancelled{false};
    std::string m_transcript;
    std::mutex m_pendingMutex;
    std::vector<SpotterHead> m_pending;
    std::atomic<bool> m_stopLearning{false};
    std::thread m_learning;  // last: joined before the members it uses go
};

// Holds only a reference, so the request must still exist when cancel is called. Cancelling stops
// results at once but not the learning, which ends with the request.
class SpotterTask final : public RecognitionTask {
public:
    explicit SpotterTask(SpotterRequest& request) : m_request(request) {}
    void cancel() override { m_request.cancel(); }

private:
    SpotterRequest& m_request;
};

}  // namespace

SpotterRecognizer::SpotterRecognizer(std::shared_ptr<const SpeechEmbedding> embedding,
                                     std::string modelChecksum, std::filesystem::path cacheFolder,
                                     std::shared_ptr<const SpeechSynthesizer> synthesizer,
                                     SpotterRecognizerOptions options)
    : m_embedding(std::move(embedding)),
      m_modelChecksum(std::move(modelChecksum)),
      m_cacheFolder(std::move(cacheFolder)),
      m_synthesizer(std::move(synthesizer)),
      m_options(std::move(options)) {}

// False after a failed model load, which leaves the embedding null. Check it before makeRequest,
// whose request opens a stream on the embedding straight away.
bool SpotterRecognizer::isAvailable() {
    return m_embedding != nullptr && m_synthesizer != nullptr && !m_cacheFolder.empty();
}

// With learnBeforeListening this blocks until the phrases are learned, and a stop still gives a
// request, with the heads learned so far. Otherwise it returns with the cached heads in place and
// leaves the rest to the request's thread.
std::unique_ptr<RecognitionRequest> SpotterRecognizer::makeRequest(RecognitionSettings settings) {
    const std::vector<std::string> phrases = phrasesOfContextualStrings(settings.contextualStrings);
    SpotterCache cache(m_cacheFolder, m_modelChecksum);
    PhraseLearner learner(m_embedding, m_synthesizer, cache, m_options.settings);
    PhraseSpotter spotter({}, m_options.rule);
    std::vector<std::string> toLearn;
    // An unset callback counts as "go on".
    const auto keepLearning = [this] { return !m_options.keepLearning || m_options.keepLearning(); };
    for (const auto& phrase : phrases) {
        if (m_options.learnBeforeListening) {
            if (!keepLearning()) {
                break;
            }
            LearningReport report;
            report.phrase = phrase;
            std::optional<SpotterHead> head;
            try {
                head = learner.headFor(phrase, phrases, [&](double done) {
                    report.progress = done;
                    if (m_options.observer) {
                        m_options.observer(report);
                    }
                    return keepLearning();
                });
            } catch (const LearningError& e) {
                // A stop is told apart from a real failure by asking again: only a failure nobody
                // asked for is thrown.
                if (!keepLearning()) {
                    break;  // stopped: the synthesizer may have been interrupted with it
                }
                throw DetectionError(
                    PlatformError{kDomain, "cannot learn «" + phrase + "»: " + e.description});
            }
            if (!head) {
                break;  // stopped
            }
            report.finished = true;
            if (m_options.observer) {
                m_options.observer(report);
            }
            spotter.addHead(std::move(*head));
        } else if (auto head = cache.loadHead(phrase)) {
            spotter.addHead(std::move(*head));
        } else {
            toLearn.push_back(phrase);
        }
    }
    auto request = std::make_unique<SpotterRequest>(m_embedding, std::move(spotter));
    if (!toLearn.empty()) {
        // The learner gets the full phrase list as well as the missing ones, just as when learning
        // before listening.
        request->learnLater(std::move(learner), std::move(toLearn), phrases, m_options.observer);
    }
    return request;
}

// Takes only requests made by makeRequest: the reference cast throws std::bad_cast for another
// type.
std::unique_ptr<RecognitionTask> SpotterRecognizer::recognitionTask(RecognitionRequest& request,
                                                                    RecognitionResultHandler handler) {
    auto& ours = dynamic_cast<SpotterRequest&>(request);
    ours.bind(std::move(handler));
    return std::make_unique<SpotterTask>(ours);
}

// The third character must be a separator, so that longer codes such as "kok" do not pass as
// Korean.
bool isKoreanLocale(const std::string& localeIdentifier) {
    return localeIdentifier.size() >= 2 && (localeIdentifier[0] == 'k' || localeIdentifier[0] == 'K') &&
           (localeIdentifier[1] == 'o' || localeIdentifier[1] == 'O') &&
           (localeIdentifier.size() == 2 || localeIdentifier[2] == '-' || localeIdentifier[2] == '_');
}

// A failed load is not reported here: the null embedding and empty checksum go in as they are, and
// isAvailable then says no.
std::unique_ptr<Recognizer> makeInstalledSpotterRecognizer(SpotterRecognizerOptions options) {
    const SpeechEmbeddingModel model = SpeechEmbeddingModel::installed();
    std::string failure;
    std::shared_ptr<const SpeechEmbedding> embedding = SpeechEmbedding::load(model, failure);
    const std::string checksum =
        embedding ? fileChecksum(model.melSpectrogram, model.embedding) : std::string();
    return std::make_unique<SpotterRecognizer>(embedding, checksum, SpotterCache::defaultFolder(),
                                               std::make_shared<EspeakSynthesizer>(), std::move(options));
}

// Gives the first problem found, in the order model, cache folder, synthesizer. It loads the model
// again to get the failure text.
std::string spotterModelProblem() {
    const SpeechEmbeddingModel model = SpeechEmbeddingModel::installed();
    std::string failure;
    if (!SpeechEmbedding::load(model, failure)) {
        return failure;  // names the file and the command that installs it
    }
    if (SpotterCache::defaultFolder().empty()) {
        return "no cache folder for the learned phrases: set XDG_CACHE_HOME or HOME";
    }
    if (!EspeakSynthesizer().isAvailable()) {
        return "espeak-ng with its Korean voice is missing: install the Debian package espeak-ng";
    }
    return {};
}

}  // namespace zelvo::spotting
