// SPDX-License-Identifier: Apache-2.0
// The English recogniser runs a C library on sound from the room with phrases the user typed: any phrase
// set over any mix of speech, noise and silence must decode without a crash, an abort or a leak.
// The input chooses 1-50 phrases (from names, titles, common words, names no dictionary has, odd text,
// or bytes of its own) and the sound, piece by piece, fed in buffers of varying size.
#include <fuzzer/FuzzedDataProvider.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "detection/pocketsphinx_recognizer.h"
#include "detection/wav_file.h"
#include "matching/wake_phrase_matching.h"
#include "matching/wake_phrase_vocabulary.h"

// Each input becomes a phrase list, a buffer size and at most 12 s of sound, drawn in that order
// from one FuzzedDataProvider, so moving or adding a draw changes what a saved input replays as.
// The sound is built whole by makeSound, then streamed in slices through a request to a recogniser
// made for that input alone. Only the flite speech is shared between inputs. Recognition results
// are counted but not judged: a failure shows as a crash or a sanitizer report, not as a wrong
// transcript.
extern char** environ;

namespace {

using zelvo::AudioBuffer;

// Sets piece lengths, the sample cap and the tone frequencies. The sox command in speechClips
// spells the same rate as text, so the two must change together.
constexpr int kRate = 16000;
// Long enough for one utterance to reach the recogniser's 10 s cap and start the next.
constexpr std::size_t kMaxSamples = 12 * kRate;

// Entries are picked by index over the array's size, so adding, removing or reordering them
// changes which phrases a saved input stands for.
constexpr std::array kPhrases = {
    "Olivia",
    "Marcus",
    "Priya",
    "Daniel",
    "Professor Grant",
    "Minsu",
    "Ann",
    "Will",
    "Mark",
    "Grace",
    "Dr. Smith",
    "Agent 47",
    "Zoravek",
    "Jean-Luc",
    "O'Brien",
    "민수",
    "Łukasz",
    "Nguyễn",
    "X Æ A-12",
    "a",
    "the",
    "hey",
    "Mr. Mister",
    "Siobhán",
    "q",
    "Xzqvtrpl",
    "Dennis",
    "Erica",
    "Leon",
    "Captain Rogers",
    "Ms. Kim",
    "Taeyang",
    "Ha-eun",
    "NASA",
    "R2D2",
    "😀",
    "  ",
    "Anna Maria Lopez Garcia",
    "James",
    "Dan",
    "Jiwoo",
    "St. John",
    "3",
};

// Sentences that call some of the phrases and some that call nobody, in four voices.
constexpr std::array kSentences = {
    "hey Olivia, could you come here for a minute",
    "Professor Grant, the client is on the phone",
    "could you check the numbers for Marcus before the meeting",
    "I will send the annual report this evening",
    "excuse me Minsu, do you have a minute",
    "the danish team won again yesterday",
};
// Taken in turn by sentence index: sentence 0 gets kal, sentence 3 slt, and sentence 4 starts
// again with kal.
constexpr std::array kVoices = {"kal", "awb", "rms", "slt"};

// Finds the program on PATH, waits for it, and answers true only for a normal exit with status 0.
// The arguments are taken by value because argv needs writable char pointers, and these strings
// stay alive until the child has ended. The list must not be empty, since argv[0] names the
// program.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // posix_spawnp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // WEXITSTATUS means something only after WIFEXITED, so a child killed by a signal counts as a
    // failure.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Speech made once per run by flite, at the capture rate.
const std::vector<AudioBuffer>& speechClips() {
    // The lambda runs on the first call only. Whatever it yields, even an empty list, serves all
    // later inputs of this process.
    static const std::vector<AudioBuffer> clips = [] {
        std::vector<AudioBuffer> out;
        std::string folder =
            (std::filesystem::temp_directory_path() / "zelvo-recognizer-fuzz-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so from here on folder holds the
        // path that was made.
        if (!::mkdtemp(folder.data())) {
            return out;
        }
        for (std::size_t i = 0; i < kSentences.size(); ++i) {
            const auto raw = folder + "/raw.wav";
            const auto clip = folder + "/clip.wav";
            // sox turns flite's output into 16 kHz mono 16-bit sound. It runs only if flite
            // succeeded, so a raw.wav left by the previous sentence is not converted again.
            if (run({"flite", "-voice", kVoices[i % kVoices.size()], "-t", kSentences[i], "-o", raw}) &&
                run({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", clip})) {
                // A clip that cannot be read is left out, and the others still serve.
                try {
                    out.push_back(zelvo::readWavFile(clip));
                } catch (...) {
                }
            }
        }
        // The clips are in memory by now, so the files are no longer needed.
        std::filesystem::remove_all(folder);
        return out;
    }();
    return clips;
}

// Limits before converting, because a double outside the range of int16 has no defined conversion.
std::int16_t clamp(double v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Mixes noise into the samples from `from` on, lengthening the sound with silence if it is too
// short but never cutting it. Colour 1 is brown, anything else white. The same seed gives the same
// noise, which keeps a crash repeatable.
void addNoise(AudioBuffer& audio, std::size_t from, std::size_t count, int colour, double level,
              std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    double brown = 0;
    audio.resize(std::max(audio.size(), from + count), 0);
    for (std::size_t i = 0; i < count; ++i) {
        double v = white(random);
        if (colour == 1) {
            // The 0.98 leak stops the running sum from drifting without limit. The spread settles
            // near 0.2 / sqrt(1 - 0.98 * 0.98), about 1.0, so brown noise is about as loud as
            // white at the same level.
            brown = 0.98 * brown + 0.2 * v;
            v = brown;
        }
        audio[from + i] = clamp(audio[from + i] + level * 8000.0 * v);
    }
}

AudioBuffer makeSound(FuzzedDataProvider& input) {
    AudioBuffer audio;
    const auto& clips = speechClips();
    // Once the input is used up each draw returns its lowest value, so without the remaining_bytes
    // test an exhausted input would go on adding pieces of case 0.
    for (int piece = 0; piece < 16 && audio.size() < kMaxSamples && input.remaining_bytes() > 0; ++piece) {
        const auto room = kMaxSamples - audio.size();
        // Up to 3 s, cut to the room left. The loop condition makes room at least 1, and no case
        // adds more than it, so the cap holds for the whole sound.
        const auto length =
            std::min<std::size_t>(room, input.ConsumeIntegralInRange<std::size_t>(1, 3 * kRate));
        const auto at = audio.size();
        switch (input.ConsumeIntegralInRange(0, 6)) {
            case 0:    // speech, from a whisper to clipping
            case 1: {  // speech in brown noise
                // Without flite or sox there are no clips, and the piece adds nothing.
                if (clips.empty()) {
                    break;
                }
                const auto& clip = clips[input.ConsumeIntegralInRange<std::size_t>(0, clips.size() - 1)];
                const double gain = input.ConsumeIntegralInRange(1, 40) / 10.0;
                // Speech ignores the drawn length: the clip plays to its end or to the cap.
                for (std::size_t i = 0; i < clip.size() && audio.size() < kMaxSamples; ++i) {
                    audio.push_back(clamp(clip[i] * gain));
                }
                break;
            }
            case 2:
                addNoise(audio, at, length, input.ConsumeIntegralInRange(0, 1),
                         input.ConsumeIntegralInRange(1, 100) / 50.0, input.ConsumeIntegral<std::uint32_t>());
                break;
            case 3:
                audio.resize(at + length, 0);
                break;
            case 4: {  // hum or a square wave: what the voice detector may take for speech
                const double hz = input.ConsumeIntegralInRange(20, 4000);
                const bool square = input.ConsumeBool();
                for (std::size_t i = 0; i < length; ++i) {
                    const double s = std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate);
                    audio.push_back(clamp((square ? (s >= 0 ? 1.0 : -1.0) : s) * 12000));
                }
                break;
            }
            case 5: {  // the input's own bytes as samples
                // At most 16000 bytes, which is 8000 samples or half a second.
                const auto bytes = input.ConsumeBytes<std::uint8_t>(std::min<std::size_t>(2 * length, 16000));
                // Pairs are read low byte first, so 0x01 0x80 gives 0x8001, which is -32767. An
                // odd last byte is dropped.
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    audio.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
                }
                break;
            }
            default:  // constant offset, then clicks
                // Four full-scale samples every 800, a click each 50 ms, over an offset of 3000.
                for (std::size_t i = 0; i < length; ++i) {
                    audio.push_back(i % 800 < 4 ? 32767 : 3000);
                }
                break;
        }
        // Any kind of piece may get brown noise laid over it. The size test skips pieces that
        // added no samples.
        if (input.ConsumeBool() && audio.size() > at) {
            addNoise(audio, at, audio.size() - at, 1, input.ConsumeIntegralInRange(1, 50) / 50.0, 7);
        }
    }
    return audio;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> phrases;
    const auto count = input.ConsumeIntegralInRange(1, 50);
    for (int i = 0; i < count; ++i) {
        // About one phrase in four is the input's own bytes, up to 40 of them; the rest come from
        // the list.
        if (input.ConsumeIntegralInRange(0, 3) == 0) {
            phrases.push_back(input.ConsumeRandomLengthString(40));
        } else {
            phrases.emplace_back(kPhrases[input.ConsumeIntegralInRange<std::size_t>(0, kPhrases.size() - 1)]);
        }
    }
    const auto buffer = input.ConsumeIntegralInRange<std::size_t>(1, 3200);
    const auto audio = makeSound(input);

    zelvo::PocketSphinxRecognizer recognizer;
    if (!recognizer.isAvailable()) {
        return 0;
    }
    zelvo::RecognitionSettings settings;
    settings.shouldReportPartialResults = true;
    settings.requiresOnDeviceRecognition = true;
    // The phrases are normalised first, then turned into the strings the recogniser is given as
    // context.
    settings.contextualStrings =
        zelvo::wakePhraseContextualStrings(zelvo::normalizedWakePhrases(phrases), "en-US");
    auto request = recognizer.makeRequest(settings);
    std::size_t results = 0;
    // The callback holds a reference to results, which is declared before the task and so is
    // destroyed after it.
    auto task = recognizer.recognitionTask(
        *request,
        [&](const std::optional<std::string>&, const std::optional<zelvo::DetectionError>&) { ++results; });
    // The last slice may be short: 5000 samples with a buffer of 3200 go in as 3200 and 1800.
    for (std::size_t i = 0; i < audio.size(); i += buffer) {
        request->append(
            AudioBuffer(audio.begin() + static_cast<std::ptrdiff_t>(i),
                        audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + buffer))));
    }
    // The sound is ended before the task is cancelled, so both calls are tried on each input that
    // gets this far.
    request->endAudio();
    task->cancel();
    return 0;
}
