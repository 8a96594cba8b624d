// SPDX-License-Identifier: Apache-2.0
#include "spotting/talk_bank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "common/atomic_file.h"
#include "common/unique_fd.h"
#include "spotting/augmentation.h"
#include "spotting/learning_texts.h"
#include "spotting/parallel_for.h"
#include "spotting/spotter_head.h"

namespace zelvo::spotting {
namespace {

// Builds, packs and stores a bank of embeddings of synthesized ordinary talk. makeTalkBank lets
// workers say, mix and embed one segment each into a slot of its own, then passes the slots in
// order to add, which packs every value into one byte. decoded reverses the packing. serialize and
// parse mirror each other field by field and end on a check sum, so a change to one needs the same
// change in the other; load and store put them on disk.
constexpr std::string_view kMagic = "ZELVO-SPOTTER-TALK 1\n";
// Far beyond any bank this program makes (ten hours take about 45 MB): a larger file is not read.
constexpr std::size_t kMaxFileBytes = std::size_t{512} << 20;
// Shared by add, which cuts longer segments, and parse, which refuses them, so that a segment add
// made can be read back.
constexpr std::uint32_t kMaxSegmentSteps = 1U << 20;
// Eight steps are 640 ms, so one step is 0.08 s and an hour is 45,000 steps.
constexpr double kStepSeconds = static_cast<double>(kEmbeddingHop) / kEmbeddingSampleRate;

// Copies the value's bytes as they lie in memory, so T must be trivially copyable and the file has
// this machine's byte order.
template <typename T>
void put(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Takes the value off the front of the view; when too few bytes are left, both arguments stay as
// they were. The copy avoids reading through a pointer that may not be aligned for T.
template <typename T>
bool get(std::string_view& in, T& v) {
    if (in.size() < sizeof v) {
        return false;
    }
    std::memcpy(&v, in.data(), sizeof v);
    in.remove_prefix(sizeof v);
    return true;
}

}  // namespace

// Packs each of the kEmbeddingSize values on a scale of its own, so one with a wide range does not
// cost the others precision. An empty list adds nothing, which keeps out the zero-step segments
// parse refuses.
void TalkBank::add(const std::vector<Embedding>& steps, bool heldOut) {
    if (steps.empty()) {
        return;
    }
    Segment segment;
    segment.steps = static_cast<std::uint32_t>(std::min<std::size_t>(steps.size(), kMaxSegmentSteps));
    segment.heldOut = heldOut;
    // Each value's own range in this segment, in 255 steps.
    for (std::size_t k = 0; k < kEmbeddingSize; ++k) {
        float low = steps[0][k];
        float high = steps[0][k];
        for (std::size_t t = 0; t < segment.steps; ++t) {
            low = std::min(low, steps[t][k]);
            high = std::max(high, steps[t][k]);
        }
        segment.low[k] = low;
        // A value that never changes gets scale 1, which avoids dividing by zero; its codes are
        // all 0 and decode to low exactly.
        segment.scale[k] = high > low ? (high - low) / 255.0F : 1.0F;
    }
    segment.codes.resize(static_cast<std::size_t>(segment.steps) * kEmbeddingSize);
    for (std::size_t t = 0; t < segment.steps; ++t) {
        for (std::size_t k = 0; k < kEmbeddingSize; ++k) {
            // With low -2 and high 3.1 the scale is 0.02: 0.507 gives 125.35, is stored as 125 and
            // decodes to 0.5. The error is at most about half a scale step.
            const float code = std::round((steps[t][k] - segment.low[k]) / segment.scale[k]);
            // The clamp catches rounding just outside the range, since converting a float that
            // does not fit the byte is undefined.
            segment.codes[t * kEmbeddingSize + k] = static_cast<std::uint8_t>(std::clamp(code, 0.0F, 255.0F));
        }
    }
    m_segments.push_back(std::move(segment));
}

std::size_t TalkBank::steps() const {
    std::size_t n = 0;
    for (const auto& s : m_segments) {
        n += s.steps;
    }
    return n;
}

// Counts one side only: the held-out segments or the others. The whole bank is the sum of both
// calls.
double TalkBank::hours(bool heldOut) const {
    std::size_t n = 0;
    for (const auto& s : m_segments) {
        n += s.heldOut == heldOut ? s.steps : 0;
    }
    return static_cast<double>(n) * kStepSeconds / 3600.0;
}

// Gives one column per step, which Eigen's default column order keeps contiguous in memory. The
// index is not checked: i must be below the number of segments.
Eigen::MatrixXf TalkBank::decoded(std::size_t i) const {
    const Segment& s = m_segments[i];
    Eigen::MatrixXf out(static_cast<Eigen::Index>(kEmbeddingSize), static_cast<Eigen::Index>(s.steps));
    for (std::size_t t = 0; t < s.steps; ++t) {
        for (std::size_t k = 0; k < kEmbeddingSize; ++k) {
            out(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(t)) =
                s.low[k] + s.scale[k] * static_cast<float>(s.codes[t * kEmbeddingSize + k]);
        }
    }
    return out;
}

TalkBank TalkBank::prefix(double minutes) const {
    TalkBank out;
    double seconds = 0;
    for (const auto& s : m_segments) {
        // Tested before a segment is added, so whole segments are kept and the result can run
        // over. With 30 s segments, 1.2 minutes (72 s) takes three, 90 s in all.
        if (seconds >= minutes * 60.0) {
            break;
        }
        out.m_segments.push_back(s);
        seconds += static_cast<double>(s.steps) * kStepSeconds;
    }
    return out;
}

// After the magic come the value count and segment count, then for each segment its steps,
// held-out byte, lows, scales and codes.
std::string TalkBank::serialize() const {
    std::string out(kMagic);
    put(out, static_cast<std::uint32_t>(kEmbeddingSize));
    put(out, static_cast<std::uint32_t>(m_segments.size()));
    for (const auto& s : m_segments) {
        put(out, s.steps);
        put(out, static_cast<std::uint8_t>(s.heldOut ? 1 : 0));
        out.append(reinterpret_cast<const char*>(s.low.data()), sizeof s.low);
        out.append(reinterpret_cast<const char*>(s.scale.data()), sizeof s.scale);
        out.append(reinterpret_cast<const char*>(s.codes.data()), s.codes.size());
    }
    // The sum is worked out before put appends it, so it covers everything ahead of it, the magic
    // included.
    put(out, checksum(out));
    return out;
}

std::optional<TalkBank> TalkBank::parse(std::string_view bytes) {
    // The lower size bound also keeps the subtraction below from wrapping around.
    if (bytes.size() < kMagic.size() + sizeof(std::uint64_t) || bytes.size() > kMaxFileBytes ||
        bytes.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    std::string_view body = bytes.substr(0, bytes.size() - sizeof(std::uint64_t));
    std::uint64_t sum = 0;
    std::memcpy(&sum, bytes.data() + body.size(), sizeof sum);
    if (sum != checksum(body)) {
        return std::nullopt;
    }
    body.remove_prefix(kMagic.size());
    std::uint32_t dimensions = 0;
    std::uint32_t count = 0;
    // A bank made with another embedding size is refused here, even if its sum is right.
    if (!get(body, dimensions) || !get(body, count) || dimensions != kEmbeddingSize) {
        return std::nullopt;
    }
    TalkBank bank;
    // Nothing is reserved from count: one that is too large fails at the first read past the end,
    // one too small leaves bytes over for the check after the loop.
    for (std::uint32_t i = 0; i < count; ++i) {
        Segment s;
        std::uint8_t heldOut = 0;
        if (!get(body, s.steps) || !get(body, heldOut) || s.steps == 0 || s.steps > kMaxSegmentSteps ||
            heldOut > 1 || body.size() < sizeof s.low + sizeof s.scale) {
            return std::nullopt;
        }
        s.heldOut = heldOut == 1;
        std::memcpy(s.low.data(), body.data(), sizeof s.low);
        body.remove_prefix(sizeof s.low);
        std::memcpy(s.scale.data(), body.data(), sizeof s.scale);
        body.remove_prefix(sizeof s.scale);
        const std::size_t n = static_cast<std::size_t>(s.steps) * kEmbeddingSize;
        // Every code must decode to a finite value: a scale near the float's limit passes a finite
        // check and still makes infinities of the codes, which no head can score.
        bool decodable = true;
        // Codes decode linearly, so if codes 0 and 255 both give finite values, those between do
        // too.
        for (std::size_t k = 0; k < kEmbeddingSize; ++k) {
            decodable = decodable && std::isfinite(s.low[k]) && std::isfinite(s.scale[k]) &&
                        std::isfinite(s.low[k] + 255.0F * s.scale[k]);
        }
        if (body.size() < n || !decodable) {
            return std::nullopt;
        }
        s.codes.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
        body.remove_prefix(n);
        bank.m_segments.push_back(std::move(s));
    }
    if (!body.empty()) {
        return std::nullopt;
    }
    return bank;
}

std::optional<TalkBank> TalkBank::load(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
    // then use fstat on the open descriptor, so they concern the very file that is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    // Only the user's own file, which nobody else can have changed, is read: it is made again otherwise.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // A read may return less than asked, so it goes on until the size seen by fstat is reached. An
    // end before that means the file shrank, and nothing is returned.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return parse(bytes);
}

// False when the folder cannot be made or the write reports an error. Mode 0600 is what load
// needs: it refuses a file that group or others may write.
bool TalkBank::store(const std::filesystem::path& path) const {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return !ec && !writeFileAtomically(path, serialize(), 0600).has_value();
}

// Voices go to the synthesizer makeTalkBank is given, otherVoices to the speech programs found on
// the machine. makeTalkBank draws a new rate and pitch for each speaker in place of those listed.
TalkBankPlan defaultTalkBankPlan() {
    TalkBankPlan plan;
    plan.voices = {{"m1", 165, 50},    {"f2", 160, 60},  {"m3", 180, 45},    {"f1", 150, 55},
                   {"m2", 140, 40},    {"f3", 175, 65},  {"m6", 155, 50},    {"adam", 165, 45},
                   {"linda", 160, 60}, {"max", 170, 50}, {"david", 150, 40}, {"klatt", 160, 50}};
    plan.otherVoices = {{"flite:kal", 165, 50},           {"flite:awb", 160, 45},
                        {"flite:rms", 150, 40},           {"flite:slt", 170, 60},
                        {"flite:kal16", 155, 50},         {"festival:kal_diphone", 160, 50},
                        {"festival:ked_diphone", 160, 50}};
    plan.talk = &koreanTalk;
    plan.otherTalk = &englishTalk;
    return plan;
}

// Gives nothing when progress returns false, and throws SynthesisError when there is no voice or
// no talk to say. Workers call the synthesizer, the embedding and the plan's talk functions at the
// same time, so these must allow that. progress is called from the workers too, one call at a
// time.
std::optional<TalkBank> makeTalkBank(const SpeechEmbedding& embedding, const SpeechSynthesizer& synthesizer,
                                     const TalkBankPlan& plan, const std::function<bool(double)>& progress) {
    // The bank's own espeak-ng variants live in a private folder for as long as it is made.
    std::vector<SynthVoice> ownVoices;
    const VariantFolder variants;
    const std::filesystem::path& variantFolder = variants.path();
    // Without a folder the bank is made from the plan's voices alone.
    if (plan.ownVariants > 0 && !variantFolder.empty()) {
        ownVoices = writeEspeakVariants(variantFolder, plan.ownVariants, plan.seed);
    }
    const EspeakSynthesizer ownSynthesizer("espeak-ng", variantFolder);
    const EspeakSynthesizer programs;
    std::vector<SynthVoice> english;
    for (const auto& voice : plan.otherVoices) {
        // Voices this machine cannot speak are left out; if none remain, speakerFor draws from the
        // Korean pool instead.
        if (plan.otherTalk != nullptr && programs.speaks(voice)) {
            english.push_back(voice);
        }
    }

    // Ties a voice to the synthesizer that can say it and to the language of its text. The pointer
    // owns nothing: the synthesizers must live until parallelFor returns.
    struct Speaker {
        const SpeechSynthesizer* synthesizer;
        SynthVoice voice;
        bool english;
    };
    std::vector<Speaker> korean;
    for (const auto& v : plan.voices) {
        korean.push_back({&synthesizer, v, false});
    }
    for (const auto& v : ownVoices) {
        korean.push_back({&ownSynthesizer, v, false});
    }
    // speakerFor falls back on this pool, and its index range would wrap around if the pool were
    // empty.
    if (korean.empty() || plan.talk == nullptr) {
        throw SynthesisError{"no voices for the bank of talk"};
    }
    std::vector<Speaker> englishSpeakers;
    for (const auto& v : english) {
        englishSpeakers.push_back({&programs, v, true});
    }

    // Rounds up and makes at least one: 10.2 minutes in 30 s segments is 20.4, so 21.
    const auto count = static_cast<std::size_t>(
        std::max(1.0, std::ceil(plan.minutes * 60.0 / std::max(1.0, plan.segmentSeconds))));
    // Sized beforehand, so each worker writes its own slot without a lock and the order does not
    // depend on who finishes first.
    std::vector<std::vector<Embedding>> segments(count);
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    // Guards reported, asked and the calls to progress.
    std::mutex mutex;
    auto speakerFor = [&](std::mt19937& random, bool wantEnglish) -> Speaker {
        const auto& pool = wantEnglish && !englishSpeakers.empty() ? englishSpeakers : korean;
        Speaker s = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
        // Each talker at a pace and pitch of its own.
        s.voice.rate = std::uniform_int_distribution<int>(125, 205)(random);
        s.voice.pitch = std::uniform_int_distribution<int>(20, 80)(random);
        return s;
    };
    auto utterance = [&](const Speaker& s, std::mt19937& random) {
        // One to three sentences said as one text, run together.
        std::string text;
        const int n = std::uniform_int_distribution<int>(1, 3)(random);
        for (int i = 0; i < n; ++i) {
            text += (text.empty() ? "" : " ") + (s.english ? plan.otherTalk(random) : plan.talk(random));
        }
        return trimmedSilence(s.synthesizer->speak(text, s.voice));
    };
    // Asked between a segment's utterances too: a segment takes about a second of one core, longer on a
    // busy machine, and stopping must not wait for it.
    // Progress only grows, though the workers finish their segments in any order.
    double reported = 0.0;
    auto asked = std::chrono::steady_clock::now();
    auto tell = [&](std::size_t finished) {  // with `mutex` held
        // A worker that counted 5 may get the lock after one that counted 6; the maximum keeps the
        // report at 6.
        reported = std::max(reported, static_cast<double>(finished) / static_cast<double>(count));
        asked = std::chrono::steady_clock::now();
        if (!stop && progress && !progress(reported)) {
            stop = true;
        }
    };
    // Takes the mutex itself, so never call it with the mutex held. The 250 ms wait is shared by
    // all workers, which keeps these extra questions few.
    auto stopped = [&] {
        std::lock_guard lock(mutex);
        if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(250)) {
            tell(done);
        }
        return stop.load();
    };
    auto make = [&](std::size_t i) {
        // A generator per segment, seeded from the plan and the index, makes the random draws the
        // same whatever the number of threads.
        std::mt19937 random(plan.seed * 7919U + static_cast<std::uint32_t>(i) * 104729U);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const Speaker speaker = speakerFor(random, unit(random) < plan.otherShare);
        std::vector<float> sound(static_cast<std::size_t>(kEmbeddingSampleRate * (0.2 + 0.5 * unit(random))),
                                 0.0F);
        const auto wanted = static_cast<std::size_t>(plan.segmentSeconds * kEmbeddingSampleRate);
        // The last utterance and its pause may run past the wanted length. Each round adds at
        // least 0.1 s of pause, so the loop ends even if an utterance comes back empty.
        while (sound.size() < wanted) {
            if (stopped()) {
                return;
            }
            const auto said = utterance(speaker, random);
            sound.insert(sound.end(), said.begin(), said.end());
            // A pause between utterances, from a breath to a long one.
            sound.resize(
                sound.size() + static_cast<std::size_t>(kEmbeddingSampleRate * (0.1 + 1.4 * unit(random))),
                0.0F);
        }
        // A third as it was said, at a level of its own (office talk heard from close by), the rest as
        // a microphone in a room with noise and other talkers hears it.
        if (unit(random) < 0.35) {
            mixAt(sound, noise(NoiseColour::white, sound.size(), random), 40.0 + 20.0 * unit(random));
            // Set after the noise is mixed in, so the peak, 0.2 to 0.9, holds for the sum and not
            // for the speech alone.
            setPeak(sound, 0.2 + 0.7 * unit(random));
        } else {
            augmentAsHeard(
                sound,
                [&] {
                    // The background talker is drawn separately, English in 0.3 of the cases
                    // whatever the plan's otherShare, and talks for at least half the segment's
                    // length.
                    const Speaker other = speakerFor(random, unit(random) < 0.3);
                    std::vector<float> talk;
                    while (talk.size() < sound.size() / 2) {
                        const auto said = utterance(other, random);
                        talk.insert(talk.end(), said.begin(), said.end());
                    }
                    return talk;
                },
                random);
        }
        // Asked once more before embedding. A slot left empty by a stop does no harm, since the
        // whole bank is then dropped.
        if (!stopped()) {
            segments[i] = embedding.embedClip(sound);
        }
    };
    parallelFor(count, plan.threads, [&](std::size_t i) {
        // After a stop the remaining segments pass through here without work.
        if (stop) {
            return;
        }
        make(i);
        const std::size_t finished = ++done;
        std::lock_guard lock(mutex);
        tell(finished);
    });
    // Also reached when progress refuses at the very last segment: a complete bank is then dropped
    // as well.
    if (stop) {
        return std::nullopt;
    }
    TalkBank bank;
    // Held out: every fifth segment (of a share of 0.2), spread along the bank so any prefix has some.
    const auto every =
        static_cast<std::size_t>(std::max(1.0, std::round(1.0 / std::max(1e-3, plan.heldOutShare))));
    // A share of 0.2 gives every = 5 and holds out segments 4, 9, 14 and so on; fewer than five
    // segments hold out none. Rounding makes other shares approximate: 0.3 gives every = 3, a
    // third.
    for (std::size_t i = 0; i < count; ++i) {
        bank.add(segments[i], plan.heldOutShare > 0 && i % every == every - 1);
    }
    return bank;
}

}  // namespace zelvo::spotting
