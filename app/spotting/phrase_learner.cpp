// SPDX-License-Identifier: Apache-2.0
#include "spotting/phrase_learner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "common/unique_fd.h"
#include "matching/unicode_text.h"
#include "matching/wake_phrase_vocabulary.h"
#include "spotting/augmentation.h"
#include "spotting/call_forms.h"
#include "spotting/learning_texts.h"
#include "spotting/parallel_for.h"
#include "spotting/phrase_spotter.h"
#include "spotting/talk_bank.h"

namespace zelvo::spotting {
namespace {

constexpr std::size_t kRate = kEmbeddingSampleRate;
constexpr std::size_t kLead = kRate;           // sound before a clip's speech, so context fills
constexpr std::size_t kTail = kRate * 3 / 10;  // and after it
// The most near-miss texts and calls of the user's other phrases one head learns from (each said by
// two voices): a long phrase makes many near-misses, and a hundred phrases many calls, which would
// otherwise grow the learner's memory and time with them.
constexpr std::size_t kMostNearMisses = 96;
constexpr std::size_t kMostOtherPhraseCalls = 48;
// A window is a call when its last step ends within this of the form's end; the steps well before
// and long after are "none"; those between are left out, being neither clearly.
constexpr std::ptrdiff_t kCallFrom = -static_cast<std::ptrdiff_t>(kEmbeddingHop);
constexpr std::ptrdiff_t kCallTo = 4 * static_cast<std::ptrdiff_t>(kEmbeddingHop);
constexpr std::ptrdiff_t kNoneAfter = 3 * static_cast<std::ptrdiff_t>(kRate) / 2;

// A clip to be embedded, with where the form it holds ends (none: all of it is "none").
struct ClipPlan {
    std::vector<std::string> pieces;  // said one after another with short pauses
    std::size_t callPiece = 0;        // index of the form among pieces
    int label = 0;                    // 0: no call
    SynthVoice voice;
    bool ownVoice = false;  // one of the learner's own variants
    std::size_t copies = 1;
    // Said as one text rather than piece by piece, which keeps the sentence's own prosody; where the
    // form lies in it is then estimated.
    bool spokenWhole = false;
};

struct Rendered {
    std::vector<float> samples;
    std::size_t callStart = 0;
    std::size_t callEnd = 0;
};

// At most `most` of the texts, spread evenly over them, in their order.
std::vector<std::string> spread(std::vector<std::string> texts, std::size_t most) {
    if (texts.size() <= most) {
        return texts;
    }
    std::vector<std::string> kept;
    kept.reserve(most);
    for (std::size_t i = 0; i < most; ++i) {
        kept.push_back(std::move(texts[i * texts.size() / most]));
    }
    return kept;
}

void augment(std::vector<float>& clip, const std::vector<std::vector<float>>& talkers, Random& random) {
    augmentAsHeard(
        clip,
        [&]() -> std::vector<float> {
            if (talkers.empty()) {
                return {};
            }
            return talkers[std::uniform_int_distribution<std::size_t>(0, talkers.size() - 1)(random)];
        },
        random);
}

// Embeds clips and gathers their labelled windows, in parallel.
class WindowCollector {
public:
    WindowCollector(const SpeechEmbedding& embedding, const SpeechSynthesizer& synthesizer,
                    const SpeechSynthesizer& ownSynthesizer, std::vector<std::vector<float>> talkers,
                    std::uint32_t seed)
        : m_embedding(embedding),
          m_synthesizer(synthesizer),
          m_ownSynthesizer(ownSynthesizer),
          m_talkers(std::move(talkers)),
          m_seed(seed) {}

    // Returns false when cancelled.
    bool collect(const std::vector<ClipPlan>& plans, unsigned threads, const LearningProgress& progress) {
        std::atomic<std::size_t> done{0};
        std::atomic<bool> cancelled{false};
        m_clips.resize(plans.size());
        parallelFor(plans.size(), threads, [&](std::size_t i) {
            if (cancelled) {
                return;
            }
            addClip(plans[i], m_seed + static_cast<std::uint32_t>(i) * 7919U, m_clips[i]);
            // Counted under the lock, so that what is told only grows whichever thread tells it.
            std::lock_guard lock(m_progressMutex);
            const std::size_t finished = ++done;
            if (progress && !progress(static_cast<double>(finished) / static_cast<double>(plans.size()))) {
                cancelled = true;
            }
        });
        return !cancelled;
    }

    // The windows in the order of the plans, whichever thread finished first: the same set, and so
    // the same head, on every run.
    TrainingSet take() {
        std::size_t count = 0;
        for (const auto& clip : m_clips) {
            count += clip.labels.size();
        }
        TrainingSet set;
        set.inputs.resize(static_cast<Eigen::Index>(kStackedInputSize), static_cast<Eigen::Index>(count));
        set.labels.reserve(count);
        float* at = set.inputs.data();
        for (auto& clip : m_clips) {
            std::memcpy(at, clip.inputs.data(), clip.inputs.size() * sizeof(float));
            at += clip.inputs.size();
            set.labels.insert(set.labels.end(), clip.labels.begin(), clip.labels.end());
        }
        m_clips.clear();
        return set;
    }

private:
    std::vector<float> speak(const std::string& text, const SynthVoice& voice, bool own) {
        const std::string key = (own ? "own\x1f" : "") + voice.variant + '\x1f' + std::to_string(voice.rate) +
                                '\x1f' + std::to_string(voice.pitch) + '\x1f' + text;
        {
            std::lock_guard lock(m_speechMutex);
            if (auto it = m_speech.find(key); it != m_speech.end()) {
                return it->second;
            }
        }
        auto samples = trimmedSilence((own ? m_ownSynthesizer : m_synthesizer).speak(text, voice));
        std::lock_guard lock(m_speechMutex);
        return m_speech.emplace(key, std::move(samples)).first->second;
    }

    Rendered render(const ClipPlan& plan, Random& random) {
        std::uniform_int_distribution<std::size_t> pause(kRate / 50, kRate / 4);
        Rendered out;
        out.samples.assign(kLead / 2 + std::uniform_int_distribution<std::size_t>(0, kLead / 2)(random),
                           0.0F);
        if (plan.spokenWhole) {
            std::string text;
            for (const auto& piece : plan.pieces) {
                text += (text.empty() ? "" : " ") + piece;
            }
            const auto speech = speak(text, plan.voice, plan.ownVoice);
            const std::size_t start = out.samples.size();
            out.samples.insert(out.samples.end(), speech.begin(), speech.end());
            // Where the form lies is estimated from the pieces said alone, scaled to the whole.
            std::size_t before = 0;
            std::size_t alone = 0;
            std::size_t total = 0;
            for (std::size_t p = 0; p < plan.pieces.size(); ++p) {
                const std::size_t n = speak(plan.pieces[p], plan.voice, plan.ownVoice).size();
                before += p < plan.callPiece ? n : 0;
                alone = p == plan.callPiece ? n : alone;
                total += n;
            }
            const double scale =
                total > 0 ? static_cast<double>(speech.size()) / static_cast<double>(total) : 1.0;
            out.callEnd =
                start + std::min(speech.size(),
                                 static_cast<std::size_t>(scale * static_cast<double>(before + alone)));
            out.callStart = start + static_cast<std::size_t>(scale * static_cast<double>(before));
            out.samples.resize(out.samples.size() + kTail, 0.0F);
            return out;
        }
        for (std::size_t p = 0; p < plan.pieces.size(); ++p) {
            if (p > 0) {
                out.samples.resize(out.samples.size() + pause(random), 0.0F);
            }
            const auto piece = speak(plan.pieces[p], plan.voice, plan.ownVoice);
            if (p == plan.callPiece) {
                out.callStart = out.samples.size();
                out.callEnd = out.callStart + piece.size();
            }
            out.samples.insert(out.samples.end(), piece.begin(), piece.end());
        }
        out.samples.resize(out.samples.size() + kTail, 0.0F);
        return out;
    }

    struct ClipWindows {
        std::vector<float> inputs;
        std::vector<int> labels;
    };

    void addClip(const ClipPlan& plan, std::uint32_t seed, ClipWindows& out) {
        Random random(seed);
        const Rendered clean = render(plan, random);
        for (std::size_t copy = 0; copy < plan.copies; ++copy) {
            std::vector<float> samples = clean.samples;
            augment(samples, m_talkers, random);
            const auto embeddings = m_embedding.embedClip(samples);
            std::vector<float> inputs;
            std::vector<int> labels;
            const auto count = static_cast<std::ptrdiff_t>(embeddings.size());
            for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(kStackedSteps) - 1; j < count; ++j) {
                // Where the window's last step ends, counted back from the clip's end.
                const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(samples.size()) -
                                           (count - 1 - j) * static_cast<std::ptrdiff_t>(kEmbeddingHop);
                int label = 0;
                if (plan.label != 0) {
                    const auto callEnd = static_cast<std::ptrdiff_t>(clean.callEnd);
                    const auto callMiddle =
                        static_cast<std::ptrdiff_t>((clean.callStart + clean.callEnd) / 2);
                    if (end >= callEnd + kCallFrom && end <= callEnd + kCallTo) {
                        label = plan.label;
                    } else if (end > callMiddle && end < callEnd + kNoneAfter) {
                        continue;
                    }
                }
                const std::size_t at = inputs.size();
                inputs.resize(at + kStackedInputSize);
                stackInput(embeddings, static_cast<std::size_t>(j), inputs.data() + at);
                labels.push_back(label);
            }
            out.inputs.insert(out.inputs.end(), inputs.begin(), inputs.end());
            out.labels.insert(out.labels.end(), labels.begin(), labels.end());
        }
    }

    const SpeechEmbedding& m_embedding;
    const SpeechSynthesizer& m_synthesizer;
    const SpeechSynthesizer& m_ownSynthesizer;
    std::vector<std::vector<float>> m_talkers;
    std::uint32_t m_seed;
    std::mutex m_speechMutex;
    std::map<std::string, std::vector<float>> m_speech;
    std::vector<ClipWindows> m_clips;  // one per plan, each written by one thread
    std::mutex m_progressMutex;
};

// Names the bank a plan makes: another plan (or a changed generator) means another bank.
std::string talkBankKey(const TalkBankPlan& plan) {
    std::string key = "2-" + std::to_string(static_cast<int>(plan.minutes)) + "-" +
                      std::to_string(plan.ownVariants) + "-" + std::to_string(plan.seed) + "-" +
                      std::to_string(static_cast<int>(plan.otherShare * 100)) + "-" +
                      std::to_string(static_cast<int>(plan.heldOutShare * 100)) + "-" +
                      std::to_string(static_cast<int>(plan.segmentSeconds));
    std::string voices;
    for (const auto& v : plan.voices) {
        voices += v.variant + ",";
    }
    for (const auto& v : plan.otherVoices) {
        voices += v.variant + ",";
    }
    return key + "-" + std::to_string(checksum(voices) & 0xffffffU);
}

// Bank windows (segment, last step) as "none" examples at the end of the set.
void appendBankWindows(const TalkBank& bank, const std::vector<std::pair<std::size_t, std::size_t>>& windows,
                       TrainingSet& set) {
    const Eigen::Index from = set.inputs.cols();
    set.inputs.conservativeResize(static_cast<Eigen::Index>(kStackedInputSize),
                                  from + static_cast<Eigen::Index>(windows.size()));
    set.labels.resize(static_cast<std::size_t>(set.inputs.cols()), 0);
    std::size_t decodedSegment = static_cast<std::size_t>(-1);
    Eigen::MatrixXf steps;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const auto [segment, last] = windows[w];
        if (segment != decodedSegment) {
            steps = bank.decoded(segment);
            decodedSegment = segment;
        }
        // A window is kStackedSteps consecutive columns, oldest first: the stacked input as it lies.
        std::memcpy(set.inputs.col(from + static_cast<Eigen::Index>(w)).data(),
                    steps.col(static_cast<Eigen::Index>(last + 1 - kStackedSteps)).data(),
                    kStackedInputSize * sizeof(float));
    }
}

// The windows of these segments the head gives a call probability of at least a half, likeliest first.
std::vector<std::pair<float, std::pair<std::size_t, std::size_t>>> firingWindows(
    const SpotterHead& head, const TalkBank& bank, const std::vector<std::size_t>& segments,
    unsigned threads) {
    const RunScorer scorer(head);
    std::vector<std::vector<std::pair<float, std::pair<std::size_t, std::size_t>>>> found(segments.size());
    parallelFor(segments.size(), threads, [&](std::size_t s) {
        const auto odds = scorer.callLogOdds(bank.decoded(segments[s]));
        for (std::size_t j = 0; j < odds.size(); ++j) {
            if (odds[j] >= 0.0F) {
                found[s].push_back({odds[j], {segments[s], j + kStackedSteps - 1}});
            }
        }
    });
    std::vector<std::pair<float, std::pair<std::size_t, std::size_t>>> all;
    for (auto& f : found) {
        all.insert(all.end(), f.begin(), f.end());
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return all;
}

// Calls the reporting rule makes of a run of call log-odds lowered by `shift`.
std::size_t reportedCalls(const std::vector<float>& odds, float shift, const ReportingRule& rule) {
    const float high = std::log(rule.high / (1.0F - rule.high));
    const float low = std::log(rule.low / (1.0F - rule.low));
    const float keep = std::log(rule.keep / (1.0F - rule.keep));
    std::size_t calls = 0;
    ReportingState state;
    for (const float r : odds) {
        const float v = r - shift;
        calls += state.step(v >= high, v >= low, v >= keep, rule) ? 1 : 0;
    }
    return calls;
}

// Raises the "none" output's bias (which lowers every window's call odds by as much) to the least
// shift at which the held-out talk gives no more calls than the budget allows.
void setOperatingPoint(SpotterHead& head, const TalkBank& bank, const std::vector<std::size_t>& heldOut,
                       const LearningSettings& settings) {
    double hours = 0;
    std::vector<std::vector<float>> odds(heldOut.size());
    const RunScorer scorer(head);
    parallelFor(heldOut.size(), settings.threads,
                [&](std::size_t s) { odds[s] = scorer.callLogOdds(bank.decoded(heldOut[s])); });
    for (const std::size_t i : heldOut) {
        hours += static_cast<double>(bank.segment(i).steps) * kEmbeddingHop / kEmbeddingSampleRate / 3600.0;
    }
    if (hours <= 0) {
        return;
    }
    const auto allowed = static_cast<std::size_t>(std::floor(settings.falseCallsPerHour * hours));
    const ReportingRule rule;
    float shift = settings.leastShift;
    for (; shift < 20.0F; shift += 0.25F) {
        std::size_t calls = 0;
        for (const auto& run : odds) {
            calls += reportedCalls(run, shift, rule);
        }
        if (calls <= allowed) {
            break;
        }
    }
    head.m_b2(0) += shift;
}

// A lock on a file beside the bank of talk, held while it is looked up or made.
class BankLock {
public:
    // Waits for the lock while `keepWaiting` says so (another learner may hold it for minutes); false
    // when it gave up.
    BankLock(const std::filesystem::path& file, const std::function<bool()>& keepWaiting) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        const auto path = file.parent_path() / (file.stem().string() + ".lock");
        m_fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        while (m_fd.get() >= 0 && ::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                break;
            }
            if (!keepWaiting()) {
                m_gaveUp = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    bool gaveUp() const { return m_gaveUp; }

private:
    UniqueFd m_fd;  // closing it releases the lock; without it learners simply do not take turns
    bool m_gaveUp = false;
};

std::vector<std::vector<float>> talkerClips(const SpeechSynthesizer& synthesizer,
                                            const LearningSettings& settings) {
    std::vector<std::vector<float>> talkers;
    const auto sentences = settings.language.ordinarySentences;
    for (std::size_t i = 0; i < 8 && !settings.bankVoices.empty() && !sentences.empty(); ++i) {
        const auto& voice = settings.bankVoices[i % settings.bankVoices.size()];
        // Several sentences run together, as a conversation at the next desk.
        std::vector<float> talk;
        for (std::size_t s = 0; s < 3; ++s) {
            const auto spoken = synthesizer.speak(sentences[(i * 5 + s * 17) % sentences.size()], voice);
            talk.insert(talk.end(), spoken.begin(), spoken.end());
        }
        talkers.push_back(std::move(talk));
    }
    return talkers;
}

}  // namespace

RunScorer::RunScorer(const SpotterHead& head) : m_hidden(static_cast<Eigen::Index>(head.hiddenSize())) {
    const Eigen::MatrixXf folded = head.m_w1 * head.m_invStd.asDiagonal();
    m_bias = head.m_b1 - folded * head.m_mean;
    m_byStep.resize(m_hidden * static_cast<Eigen::Index>(kStackedSteps),
                    static_cast<Eigen::Index>(kEmbeddingSize));
    for (std::size_t k = 0; k < kStackedSteps; ++k) {
        m_byStep.middleRows(static_cast<Eigen::Index>(k) * m_hidden, m_hidden) = folded.middleCols(
            static_cast<Eigen::Index>(k * kEmbeddingSize), static_cast<Eigen::Index>(kEmbeddingSize));
    }
    m_w2 = head.m_w2;
    m_b2 = head.m_b2;
}

std::vector<float> RunScorer::callLogOdds(const Eigen::MatrixXf& steps) const {
    const Eigen::Index count = steps.cols() + 1 - static_cast<Eigen::Index>(kStackedSteps);
    if (count <= 0 || steps.rows() != static_cast<Eigen::Index>(kEmbeddingSize)) {
        return {};
    }
    const Eigen::MatrixXf parts = m_byStep * steps;
    Eigen::MatrixXf pre = m_bias.replicate(1, count);
    for (Eigen::Index k = 0; k < static_cast<Eigen::Index>(kStackedSteps); ++k) {
        pre += parts.block(k * m_hidden, k, m_hidden, count);
    }
    const Eigen::MatrixXf logits = (m_w2 * pre.cwiseMax(0.0F)).colwise() + m_b2;
    std::vector<float> out(static_cast<std::size_t>(count));
    for (Eigen::Index j = 0; j < count; ++j) {
        const auto forms = logits.col(j).tail(logits.rows() - 1);
        const float top = forms.maxCoeff();
        out[static_cast<std::size_t>(j)] = top + std::log((forms.array() - top).exp().sum()) - logits(0, j);
    }
    return out;
}

void stackInput(const std::vector<Embedding>& embeddings, std::size_t last, float* out) {
    for (std::size_t k = 0; k < kStackedSteps; ++k) {
        const auto& e = embeddings[last + 1 - kStackedSteps + k];
        std::memcpy(out + k * kEmbeddingSize, e.data(), kEmbeddingSize * sizeof(float));
    }
}

LearningSettings defaultLearningSettings() {
    LearningSettings settings;
    settings.voices = {{"m1", 150, 45},    {"m2", 175, 40},    {"m3", 160, 55},  {"m6", 140, 50},
                       {"f1", 165, 60},    {"f2", 150, 70},    {"f3", 185, 55},  {"adam", 160, 45},
                       {"linda", 170, 65}, {"david", 145, 40}, {"max", 175, 50}, {"klatt", 160, 50}};
    settings.bankVoices = {{"m1", 165, 50}, {"f2", 160, 60}, {"m3", 180, 45},
                           {"f1", 150, 55}, {"m2", 140, 40}, {"f3", 175, 65}};
    return settings;
}

LearningSettings englishLearningSettings() {
    LearningSettings settings;
    settings.voices = {
        {"en-gb+m1", 150, 45},          {"en-gb+f2", 165, 65},           {"en-gb-x-rp+m3", 175, 40},
        {"en-gb-x-rp+f1", 155, 60},     {"en-gb-x-gbclan+m2", 160, 50},  {"en-gb-x-gbclan+f3", 170, 55},
        {"en-gb-x-gbcwmd+m6", 145, 45}, {"en-gb-x-gbcwmd+f4", 160, 70},  {"en-gb+adam", 165, 45},
        {"en-gb-x-rp+linda", 150, 60},  {"en-gb-x-gbclan+max", 180, 50}, {"en-gb+klatt", 155, 50}};
    settings.bankVoices = {{"en-gb+m1", 165, 50},          {"en-gb-x-rp+f2", 160, 60},
                           {"en-gb-x-gbclan+m3", 175, 45}, {"en-gb-x-gbcwmd+f1", 150, 55},
                           {"en-gb-x-rp+m2", 140, 40},     {"en-gb+f3", 170, 65}};
    settings.language = englishLearning();
    settings.ownVariants = 0;
    settings.talk.voices = settings.bankVoices;
    settings.talk.talk = &englishTalk;
    settings.talk.ownVariants = 0;
    settings.talk.otherVoices.clear();
    return settings;
}

PhraseLearner::PhraseLearner(std::shared_ptr<const SpeechEmbedding> embedding,
                             std::shared_ptr<const SpeechSynthesizer> synthesizer, SpotterCache cache,
                             LearningSettings settings)
    : m_embedding(std::move(embedding)),
      m_synthesizer(std::move(synthesizer)),
      m_cache(std::move(cache)),
      m_settings(std::move(settings)) {}

std::optional<SpotterHead> PhraseLearner::headFor(std::string_view phrase,
                                                  const std::vector<std::string>& otherPhrases,
                                                  const LearningProgress& progress) {
    // Two learners of one phrase take turns; without the lock they simply do not.
    UniqueFd lock;
    try {
        lock = m_cache.lockHead(phrase);
    } catch (const CacheError& e) {
        throw LearningError{e.description};
    }
    if (lock.valid()) {
        while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    if (auto head = m_cache.loadHead(phrase)) {
        if (progress) {
            progress(1.0);
        }
        return head;
    }
    auto head = learn(phrase, otherPhrases, progress);
    if (head) {
        try {
            m_cache.storeHead(*head);
        } catch (const CacheError& e) {
            throw LearningError{e.description};
        }
    }
    return head;
}

bool PhraseLearner::hasTalkBank() const {
    return m_bank != nullptr || std::filesystem::exists(m_cache.talkBankPath(talkBankKey(m_settings.talk)));
}

std::shared_ptr<const TalkBank> PhraseLearner::talkBank(const LearningProgress& progress) {
    if (m_bank) {
        return m_bank;
    }
    const auto path = m_cache.talkBankPath(talkBankKey(m_settings.talk));
    // The panel's learner and the capture's take turns: the second reads what the first made.
    const BankLock lock(path, [&] { return !progress || progress(0.0); });
    if (lock.gaveUp()) {
        return nullptr;
    }
    auto bank = TalkBank::load(path);
    if (!bank) {
        TalkBankPlan plan = m_settings.talk;
        plan.threads = m_settings.threads;
        try {
            bank = makeTalkBank(*m_embedding, *m_synthesizer, plan, progress);
        } catch (const SynthesisError& e) {
            throw LearningError{e.description};
        }
        if (!bank) {
            return nullptr;
        }
        // Unstored (a full disk, a read-only cache), it is made again next time.
        bank->store(path);
    }
    if (m_settings.bankMinutes > 0) {
        bank = bank->prefix(m_settings.bankMinutes);
    }
    m_bank = std::make_shared<const TalkBank>(std::move(*bank));
    return m_bank;
}

std::optional<SpotterHead> PhraseLearner::learn(std::string_view phrase,
                                                const std::vector<std::string>& otherPhrases,
                                                const LearningProgress& progress) {
    const std::string canonicalPhrase = text::nfc(text::trimmed(text::sanitizedUtf8(phrase)));
    const LearningLanguage& language = m_settings.language;
    // Memory and time grow with the length of what is said and the number of texts: a phrase longer
    // than any call is refused, and the near-misses and other phrases' calls are bounded in number.
    if (isLongerThanACall(canonicalPhrase)) {
        throw LearningError{"a phrase of more than " + std::to_string(kLongestCallPhrase) +
                            " characters is longer than any call"};
    }
    if (m_settings.hidden == 0 || m_settings.hidden > kMaxHiddenSize) {
        throw LearningError{"a head of " + std::to_string(m_settings.hidden) +
                            " hidden units is not learned"};
    }
    const std::vector<std::string> forms = language.callForms(canonicalPhrase);
    if (forms.empty()) {
        throw LearningError{"a blank phrase cannot be learned"};
    }
    // Shares of the whole: the bank (first time only: minutes), the phrase's clips, the fitting.
    const double bankShare = hasTalkBank() ? 0.0 : 0.75;
    const double rest = 1.0 - bankShare;
    const double clipShare = rest * 0.55;
    const double fitShare = rest - clipShare;
    auto part = [&](double from, double share) -> LearningProgress {
        return [&progress, from, share](double done) { return !progress || progress(from + share * done); };
    };

    const auto bank = talkBank(part(0.0, bankShare));
    if (!bank) {
        return std::nullopt;
    }

    Random random(m_settings.seed);
    // Besides the named voices, variants of the learner's own: more speakers than one set of files.
    std::vector<SynthVoice> voices = m_settings.voices;
    std::vector<bool> ownVoice(voices.size(), false);
    const VariantFolder variants;
    const std::filesystem::path& variantFolder = variants.path();
    if (m_settings.ownVariants > 0 && !variantFolder.empty()) {
        try {
            for (auto& v :
                 writeEspeakVariants(variantFolder, m_settings.ownVariants, m_settings.seed + 500U)) {
                voices.push_back(std::move(v));
                ownVoice.push_back(true);
            }
        } catch (const SynthesisError&) {
            // Learned from the named voices alone.
        }
    }
    if (voices.empty()) {
        throw LearningError{"no voices to learn from"};
    }
    std::vector<ClipPlan> plans;
    const auto carriers = language.carriers;
    for (std::size_t f = 0; f < forms.size(); ++f) {
        for (std::size_t c = 0; c < carriers.size(); ++c) {
            if (carriers[c].bareOnly && f != 0) {
                continue;
            }
            const bool alone = carriers[c].before.empty() && carriers[c].after.empty();
            const std::size_t speakers =
                alone ? voices.size() : std::min(m_settings.voicesPerCarrier, voices.size());
            for (std::size_t s = 0; s < speakers; ++s) {
                ClipPlan plan;
                plan.voice = voices[(s + f * 3 + c * 5) % voices.size()];
                plan.ownVoice = ownVoice[(s + f * 3 + c * 5) % voices.size()];
                if (!carriers[c].before.empty()) {
                    plan.pieces.emplace_back(carriers[c].before);
                }
                plan.callPiece = plan.pieces.size();
                plan.pieces.push_back(forms[f]);
                if (!carriers[c].after.empty()) {
                    plan.pieces.emplace_back(carriers[c].after);
                }
                plan.label = static_cast<int>(f) + 1;
                plan.copies = m_settings.copies;
                // As often run straight into the next word (said as one text) as set off by a pause
                // (said in pieces, where the form's place is known exactly).
                plan.spokenWhole = carriers[c].after.empty() ? (s + c) % 3 != 0 : (s + c + f) % 2 == 0;
                plans.push_back(std::move(plan));
            }
        }
    }
    // Negatives said by the same voices: near-misses, other names' and the other phrases' calls.
    std::vector<std::string> negatives = spread(language.nearMisses(canonicalPhrase), kMostNearMisses);
    std::vector<std::string_view> names(language.commonNames.begin(), language.commonNames.end());
    std::shuffle(names.begin(), names.end(), random);
    for (std::size_t i = 0; i < std::min<std::size_t>(16, names.size()); ++i) {
        if (names[i] != canonicalPhrase) {
            const auto calls = language.callForms(names[i]);
            if (calls.empty()) {
                continue;
            }
            negatives.push_back(calls.size() == 1 ? calls[0] : calls[1 + i % (calls.size() - 1)]);
        }
    }
    std::vector<std::string> otherCalls;
    for (const auto& other : otherPhrases) {
        if (text::nfc(text::trimmed(text::sanitizedUtf8(other))) == canonicalPhrase ||
            isLongerThanACall(other)) {
            continue;
        }
        for (const auto& form : language.callForms(other)) {
            otherCalls.push_back(std::string(language.otherPhraseLead) + form);
        }
    }
    for (auto& call : spread(std::move(otherCalls), kMostOtherPhraseCalls)) {
        negatives.push_back(std::move(call));
    }
    for (std::size_t n = 0; n < negatives.size(); ++n) {
        for (std::size_t s = 0; s < 2; ++s) {
            ClipPlan plan;
            const std::size_t v = (n * 2 + s) % voices.size();
            plan.voice = voices[v];
            plan.ownVoice = ownVoice[v];
            plan.pieces.push_back(negatives[n]);
            plan.callPiece = 1;
            plans.push_back(std::move(plan));
        }
    }

    TrainingSet set;
    try {
        const EspeakSynthesizer own("espeak-ng", variantFolder);
        WindowCollector collector(*m_embedding, *m_synthesizer, own, talkerClips(*m_synthesizer, m_settings),
                                  m_settings.seed);
        if (!collector.collect(plans, m_settings.threads, part(bankShare, clipShare))) {
            return std::nullopt;
        }
        set = collector.take();
    } catch (const SynthesisError& e) {
        throw LearningError{e.description};
    }

    // The bank's fitting part, and a first sample of its windows spread evenly over it.
    std::vector<std::size_t> fitting;
    std::vector<std::size_t> heldOut;
    std::size_t fitWindows = 0;
    for (std::size_t i = 0; i < bank->segmentCount(); ++i) {
        const auto& segment = bank->segment(i);
        if (segment.steps < kStackedSteps) {
            continue;
        }
        (segment.heldOut ? heldOut : fitting).push_back(i);
        fitWindows += segment.heldOut ? 0 : segment.steps + 1 - kStackedSteps;
    }
    const std::size_t stride =
        std::max<std::size_t>(1, fitWindows / std::max<std::size_t>(1, m_settings.bankSample));
    std::vector<std::pair<std::size_t, std::size_t>> taken;  // (segment, last step) already in the set
    {
        std::vector<std::pair<std::size_t, std::size_t>> sample;
        std::size_t at = 0;
        for (const std::size_t i : fitting) {
            const std::size_t windows = bank->segment(i).steps + 1 - kStackedSteps;
            for (std::size_t w = 0; w < windows; ++w, ++at) {
                if (at % stride == 0) {
                    sample.emplace_back(i, w + kStackedSteps - 1);
                }
            }
        }
        appendBankWindows(*bank, sample, set);
        taken = std::move(sample);
    }

    SpotterHead head(canonicalPhrase, forms, kStackedInputSize, m_settings.hidden);
    TrainingOptions options = m_settings.training;
    options.threads = m_settings.threads;
    const std::size_t rounds = m_settings.hardRounds;
    const double totalEpochs = static_cast<double>(options.epochs + rounds * m_settings.hardEpochs);
    double epochsDone = 0;
    auto fitProgress = [&](std::size_t epochs) -> std::function<bool(double)> {
        const double from = epochsDone;
        epochsDone += static_cast<double>(epochs);
        return part(bankShare + clipShare + fitShare * from / totalEpochs,
                    fitShare * static_cast<double>(epochs) / totalEpochs);
    };
    if (!trainHead(head, set, options, fitProgress(options.epochs))) {
        return std::nullopt;
    }
    std::sort(taken.begin(), taken.end());
    for (std::size_t round = 0; round < rounds; ++round) {
        // The bank's windows this head calls, likeliest first, that the set does not hold yet.
        const auto fired = firingWindows(head, *bank, fitting, m_settings.threads);
        std::vector<std::pair<std::size_t, std::size_t>> added;
        for (const auto& [odds, where] : fired) {
            if (added.size() >= m_settings.hardPerRound) {
                break;
            }
            if (!std::binary_search(taken.begin(), taken.end(), where)) {
                added.push_back(where);
            }
        }
        if (added.empty()) {
            break;
        }
        appendBankWindows(*bank, added, set);
        taken.insert(taken.end(), added.begin(), added.end());
        std::sort(taken.begin(), taken.end());
        TrainingOptions again = options;
        again.epochs = m_settings.hardEpochs;
        again.keepWeights = true;
        if (!trainHead(head, set, again, fitProgress(again.epochs))) {
            return std::nullopt;
        }
    }
    setOperatingPoint(head, *bank, heldOut, m_settings);
    if (progress) {
        progress(1.0);
    }
    return head;
}

}  // namespace zelvo::spotting
