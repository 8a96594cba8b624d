#include "spotting/phrase_learner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

std::vector<float> trimmedSilence(std::vector<float> s) {
    float peak = 0;
    for (const float x : s) {
        peak = std::max(peak, std::abs(x));
    }
    const float threshold = peak * 0.02F;
    std::size_t first = 0;
    std::size_t last = s.size();
    while (first < last && std::abs(s[first]) <= threshold) {
        ++first;
    }
    while (last > first && std::abs(s[last - 1]) <= threshold) {
        --last;
    }
    return {s.begin() + static_cast<std::ptrdiff_t>(first), s.begin() + static_cast<std::ptrdiff_t>(last)};
}

// Noise, a room, another talker, a band limit and a level, chosen at random.
void augment(std::vector<float>& clip, const std::vector<std::vector<float>>& talkers, Random& random) {
    std::uniform_int_distribution<int> kind(0, 7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int k = kind(random);
    if (k == 1 || k == 5 || k == 7) {
        reverberate(clip, 0.25 + 0.6 * unit(random), 0.3 + 0.5 * unit(random), random);
    }
    if (k == 2 || k == 5) {
        mixAt(clip, noise(NoiseColour::brown, clip.size(), random), 3.0 + 17.0 * unit(random));
    }
    if (k == 3 || k == 6) {
        mixAt(clip, noise(NoiseColour::pink, clip.size(), random), 5.0 + 15.0 * unit(random));
    }
    if ((k == 4 || k == 7) && !talkers.empty()) {
        std::uniform_int_distribution<std::size_t> pick(0, talkers.size() - 1);
        mixAt(clip, talkers[pick(random)], 2.0 + 10.0 * unit(random));
    }
    if (unit(random) < 0.5) {
        bandLimit(clip, 80.0 + 300.0 * unit(random), 3400.0 + 4000.0 * unit(random));
    }
    // Low steady noise everywhere: a microphone is never digitally silent.
    mixAt(clip, noise(NoiseColour::white, clip.size(), random), 35.0 + 15.0 * unit(random));
    setPeak(clip, 0.1 + 0.8 * unit(random));
}

// Runs job(i) for i in [0, count) on `threads` threads; the first exception is rethrown.
template <typename Job>
void parallelFor(std::size_t count, unsigned threads, Job job) {
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto worker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) {
                return;
            }
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::max(1U, threads); ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (auto& t : pool) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Embeds clips and gathers their labelled windows, in parallel.
class WindowCollector {
public:
    WindowCollector(const SpeechEmbedding& embedding, const SpeechSynthesizer& synthesizer,
                    std::vector<std::vector<float>> talkers, std::uint32_t seed)
        : m_embedding(embedding), m_synthesizer(synthesizer), m_talkers(std::move(talkers)), m_seed(seed) {}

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
            const std::size_t finished = ++done;
            if (progress) {
                std::lock_guard lock(m_progressMutex);
                if (!progress(static_cast<double>(finished) / static_cast<double>(plans.size()))) {
                    cancelled = true;
                }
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
    std::vector<float> speak(const std::string& text, const SynthVoice& voice) {
        const std::string key = voice.variant + '\x1f' + std::to_string(voice.rate) + '\x1f' +
                                std::to_string(voice.pitch) + '\x1f' + text;
        {
            std::lock_guard lock(m_speechMutex);
            if (auto it = m_speech.find(key); it != m_speech.end()) {
                return it->second;
            }
        }
        auto samples = trimmedSilence(m_synthesizer.speak(text, voice));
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
            const auto speech = speak(text, plan.voice);
            const std::size_t start = out.samples.size();
            out.samples.insert(out.samples.end(), speech.begin(), speech.end());
            // Where the form lies is estimated from the pieces said alone, scaled to the whole.
            std::size_t before = 0;
            std::size_t alone = 0;
            std::size_t total = 0;
            for (std::size_t p = 0; p < plan.pieces.size(); ++p) {
                const std::size_t n = speak(plan.pieces[p], plan.voice).size();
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
            const auto piece = speak(plan.pieces[p], plan.voice);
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
    std::vector<std::vector<float>> m_talkers;
    std::uint32_t m_seed;
    std::mutex m_speechMutex;
    std::map<std::string, std::vector<float>> m_speech;
    std::vector<ClipWindows> m_clips;  // one per plan, each written by one thread
    std::mutex m_progressMutex;
};

std::vector<std::vector<float>> talkerClips(const SpeechSynthesizer& synthesizer,
                                            const LearningSettings& settings) {
    std::vector<std::vector<float>> talkers;
    const auto sentences = settings.language.ordinarySentences;
    for (std::size_t i = 0; i < 8 && !settings.bankVoices.empty(); ++i) {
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

std::optional<Eigen::MatrixXf> PhraseLearner::bank(const LearningProgress& progress) {
    if (auto cached = m_cache.loadBank(kStackedInputSize)) {
        return cached;
    }
    const auto sentences = m_settings.language.ordinarySentences;
    std::vector<ClipPlan> plans;
    const std::size_t count = std::min(m_settings.bankSentences, sentences.size());
    for (std::size_t v = 0; v < m_settings.bankVoices.size(); ++v) {
        // Three sentences in a row per clip: talk runs on, it is not a string of lone sentences.
        for (std::size_t s = 0; s < count; s += 3) {
            ClipPlan plan;
            for (std::size_t k = s; k < std::min(count, s + 3); ++k) {
                plan.pieces.emplace_back(sentences[(k + v * 11) % sentences.size()]);
            }
            plan.voice = m_settings.bankVoices[v];
            plan.callPiece = plan.pieces.size();
            plans.push_back(std::move(plan));
        }
    }
    Eigen::MatrixXf bank;
    try {
        WindowCollector collector(*m_embedding, *m_synthesizer, talkerClips(*m_synthesizer, m_settings),
                                  m_settings.seed + 101U);
        if (!collector.collect(plans, m_settings.threads, progress)) {
            return std::nullopt;
        }
        bank = collector.take().inputs;
    } catch (const SynthesisError& e) {
        throw LearningError{e.description};
    }
    // No larger than the cache keeps (and reads back).
    if (const auto most = static_cast<Eigen::Index>(SpotterCache::kMaxBankInputs); bank.cols() > most) {
        Eigen::MatrixXf thinned(bank.rows(), most);
        for (Eigen::Index i = 0; i < most; ++i) {
            thinned.col(i) = bank.col(i * bank.cols() / most);
        }
        bank = std::move(thinned);
    }
    try {
        m_cache.storeBank(bank);
    } catch (const CacheError&) {
        // Kept for this run only: the bank is made again next time.
    }
    return bank;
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
    const bool bankCached = m_cache.loadBank(kStackedInputSize).has_value();
    // Shares of the whole: the bank (first time only), the phrase's clips, the training.
    const double bankShare = bankCached ? 0.0 : 0.35;
    const double trainShare = 0.2;
    const double clipShare = 1.0 - bankShare - trainShare;
    auto part = [&](double from, double share) -> LearningProgress {
        return [&progress, from, share](double done) { return !progress || progress(from + share * done); };
    };

    const auto bankInputs = bank(part(0.0, bankShare));
    if (!bankInputs) {
        return std::nullopt;
    }

    Random random(m_settings.seed);
    std::vector<ClipPlan> plans;
    const auto carriers = language.carriers;
    const auto& voices = m_settings.voices;
    if (voices.empty()) {
        throw LearningError{"no voices to learn from"};
    }
    for (std::size_t f = 0; f < forms.size(); ++f) {
        for (std::size_t c = 0; c < carriers.size(); ++c) {
            const std::size_t speakers =
                c == 0 ? voices.size() : std::min(m_settings.voicesPerCarrier, voices.size());
            for (std::size_t s = 0; s < speakers; ++s) {
                ClipPlan plan;
                plan.voice = voices[(s + f * 3 + c * 5) % voices.size()];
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
                // Half the carriers said whole (no pause around the form), half in pieces with pauses,
                // where the form's place is known exactly.
                plan.spokenWhole = carriers[c].after.empty() || s % 2 == 0;
                plans.push_back(std::move(plan));
            }
        }
    }
    // Negatives said by the same voices: near-misses, other names' and the other phrases' calls.
    std::vector<std::string> negatives = spread(language.nearMisses(canonicalPhrase), kMostNearMisses);
    std::vector<std::string_view> names(language.commonNames.begin(), language.commonNames.end());
    std::shuffle(names.begin(), names.end(), random);
    for (std::size_t i = 0; i < std::min<std::size_t>(12, names.size()); ++i) {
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
            plan.voice = voices[(n * 2 + s) % voices.size()];
            plan.pieces.push_back(negatives[n]);
            plan.callPiece = 1;
            plans.push_back(std::move(plan));
        }
    }

    TrainingSet set;
    try {
        WindowCollector collector(*m_embedding, *m_synthesizer, talkerClips(*m_synthesizer, m_settings),
                                  m_settings.seed);
        if (!collector.collect(plans, m_settings.threads, part(bankShare, clipShare))) {
            return std::nullopt;
        }
        set = collector.take();
    } catch (const SynthesisError& e) {
        throw LearningError{e.description};
    }
    const Eigen::Index own = set.inputs.cols();
    set.inputs.conservativeResize(Eigen::NoChange, own + bankInputs->cols());
    set.inputs.rightCols(bankInputs->cols()) = *bankInputs;
    set.labels.resize(static_cast<std::size_t>(set.inputs.cols()), 0);

    SpotterHead head(canonicalPhrase, forms, kStackedInputSize, m_settings.hidden);
    if (!trainHead(head, set, m_settings.training, part(bankShare + clipShare, trainShare))) {
        return std::nullopt;
    }
    return head;
}

}  // namespace zelvo::spotting
