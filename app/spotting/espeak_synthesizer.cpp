// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <samplerate.h>

#include "common/unique_fd.h"
#include "spotting/speech_synthesizer.h"

// Makes speech by running command-line synthesizers and reading the WAV they write to standard
// output. speak gets its arguments from commandFor, starts the program with spawn, sends the text,
// reads the sound to its end, waits for the exit, then decodes and resamples. Failures travel as
// SynthesisError, which speaks turns into false. writeEspeakVariants builds a data folder of
// random voices for espeak-ng, and VariantFolder provides a temporary folder that goes when the
// object does.
extern char** environ;

namespace zelvo::spotting {
namespace {

// The same rate as kRate in augmentation.cpp, whose filters and delays would be off for samples at
// another rate.
constexpr int kTargetRate = 16000;

// Going through unsigned char keeps bytes of 0x80 and above from being sign-extended over the
// others. The bytes 80 3E 00 00 give 16000. The caller makes sure four bytes are there.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// espeak-ng writes 16-bit mono WAV to a pipe with placeholder sizes: the header's chunks are
// walked to "data" and everything after it is taken.
std::vector<float> pcmOfWav(const std::string& bytes, int& rate) {
    // The twelve bytes are «RIFF», a size and «WAVE»; the size between them is not read.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        throw SynthesisError{"the synthesizer wrote no WAV sound"};
    }
    std::size_t at = 12;
    rate = 0;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = le32(bytes, at + 4);
        at += 8;
        // Within the chunk the channel count is at offset 2, the sample rate at 4 and the bits per
        // sample at 14.
        if (id == "fmt " && at + 16 <= bytes.size()) {
            const auto channels = static_cast<unsigned char>(bytes[at + 2]);
            const auto bits = static_cast<unsigned char>(bytes[at + 14]);
            rate = static_cast<int>(le32(bytes, at + 4));
            if (channels != 1 || bits != 16) {
                throw SynthesisError{"the synthesizer wrote sound that is not 16-bit mono"};
            }
        } else if (id == "data") {
            // Sound that comes before any format chunk has no known rate, so it ends in the error
            // below.
            if (rate <= 0) {
                break;
            }
            std::vector<float> samples;
            samples.reserve((bytes.size() - at) / 2);
            // An odd last byte is half a sample and is dropped.
            for (std::size_t i = at; i + 1 < bytes.size(); i += 2) {
                const auto v = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i])) |
                    static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i + 1]) << 8));
                // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
                samples.push_back(static_cast<float>(v) / 32768.0F);
            }
            return samples;
        }
        // A chunk that claims more than is left ends the walk. Comparing with the remainder also
        // keeps `at` within the buffer.
        if (size > bytes.size() - std::min(at, bytes.size())) {
            break;
        }
        // RIFF chunks are padded to an even length: a size of 5 takes up 6 bytes.
        at += size + (size & 1U);
    }
    throw SynthesisError{"the synthesizer wrote a WAV header without sound"};
}

// A running program and this side's pipe ends: `input` leads to its standard input, `output` comes
// from its standard output. Whoever receives it has to wait for `pid`, or a zombie process stays
// behind.
struct Spawned {
    pid_t pid = -1;
    UniqueFd input;
    UniqueFd output;
};

Spawned spawn(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies made
    // by dup2. If it inherited the write end of its own input, it would never see the end of the
    // text.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        throw SynthesisError{std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    // Owned at once, so that the first pipe is closed if making the second one throws.
    UniqueFd inRead(in[0]);
    UniqueFd inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw SynthesisError{std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    UniqueFd outRead(out[0]);
    UniqueFd outWrite(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) {
        // The pointers refer to the strings in `args`, which has to stay unchanged until the spawn
        // call returns.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // espeak-ng opens the sound server even when it only writes to standard output, and PulseAudio's
    // client library then makes its folder in the runtime folder, which may not be private. Pointed at
    // no server, it tries nothing and makes nothing.
    std::vector<std::string> environment{"PULSE_SERVER=unix:/dev/null"};
    for (char** e = environ; *e; ++e) {
        // 13 is the length of «PULSE_SERVER=». An inherited setting is left out so that the name
        // does not occur twice.
        if (std::string_view(*e).substr(0, 13) != "PULSE_SERVER=") {
            environment.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    // Pointers are gathered only once the list is complete, because a growing vector moves its
    // strings and would leave them dangling.
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    Spawned child;
    // Looks the program up in PATH. The error number is the return value, so the message is made
    // from rc and not from errno.
    const int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw SynthesisError{"cannot run " + args.front() + ": " + std::strerror(rc) +
                             " (install its Debian package)"};
    }
    // Only this side's ends are handed on; the child's ends close when this function returns. With
    // a write end still open here, reading the output would never reach its end.
    child.input = std::move(inWrite);
    child.output = std::move(outRead);
    return child;
}

}  // namespace

std::vector<float> resampled(const std::vector<float>& samples, int fromRate, int toRate) {
    if (fromRate == toRate || samples.empty()) {
        return samples;
    }
    const double ratio = static_cast<double>(toRate) / fromRate;
    // The 16 spare frames leave room for rounding: 22050 samples at 22050 Hz become 16000 + 16
    // slots, cut afterwards to what the converter really produced.
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(samples.size()) * ratio) + 16);
    SRC_DATA data{};
    data.data_in = samples.data();
    data.input_frames = static_cast<long>(samples.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (src_simple(&data, SRC_SINC_FASTEST, 1) != 0) {
        throw SynthesisError{"cannot convert the synthesized sound's sample rate"};
    }
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

std::vector<std::string> EspeakSynthesizer::commandFor(const SynthVoice& voice) const {
    // The prefix of the variant chooses the program; a variant without a known prefix goes to
    // m_program with espeak's options.
    if (voice.variant.starts_with(kFlitePrefix)) {
        // flite's pace as a stretch of its own (160 words a minute is 1) and its pitch as a mean in Hz.
        const double stretch = 160.0 / std::max(60, voice.rate);
        // The middle pitch of 50 becomes 170 Hz.
        const int hz = 70 + voice.pitch * 2;
        return {"flite",
                "-voice",
                voice.variant.substr(kFlitePrefix.size()),
                "--setf",
                "duration_stretch=" + std::to_string(stretch),
                "--setf",
                "int_f0_target_mean=" + std::to_string(hz),
                "-o",
                "/dev/stdout"};
    }
    if (voice.variant.starts_with(kFestivalPrefix)) {
        const std::string name = voice.variant.substr(kFestivalPrefix.size());
        // Only a voice name of letters, digits and underscores reaches festival's Scheme.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            })) {
            throw SynthesisError{"not a festival voice: " + name};
        }
        const double stretch = 160.0 / std::max(60, voice.rate);
        return {
            "text2wave", "-eval",
            "(begin (voice_" + name + ") (Parameter.set 'Duration_Stretch " + std::to_string(stretch) + "))",
            "-o", "/dev/stdout"};
    }
    std::vector<std::string> args{m_program};
    if (!m_dataFolder.empty()) {
        args.push_back("--path=" + m_dataFolder.string());
    }
    args.insert(args.end(),
                {"-v", (voice.variant.find('+') == std::string::npos ? "ko+" : "") + voice.variant, "-s",
                 std::to_string(voice.rate), "-p", std::to_string(voice.pitch), "--stdout"});
    return args;
}

std::vector<float> EspeakSynthesizer::speak(std::string_view text, const SynthVoice& voice) const {
    std::vector<std::string> command = commandFor(voice);
    // flite writes nothing to a pipe for text it reads from a file: it gets the text as an argument
    // (still no shell), after "-t" so that no text is taken for an option.
    const bool textAsArgument = voice.variant.starts_with(kFlitePrefix);
    if (textAsArgument) {
        command.insert(command.end(), {"-t", std::string(text)});
    }
    Spawned child = spawn(command);
    // The text is short (a sentence): it fits the pipe, so writing it all before reading cannot block.
    std::string line(textAsArgument ? std::string_view() : text);
    line += '\n';
    // A program that ended early must not end this one with SIGPIPE: blocked here, any pending one
    // consumed before the mask is restored.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    std::size_t written = 0;
    while (written < line.size()) {
        // write may take only part of the line, so the loop continues from where it stopped. On an
        // error such as EPIPE it gives up, and the exit status below decides whether speaking
        // failed.
        const ssize_t n = ::write(child.input.get(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // With a zero timeout sigtimedwait only polls: it returns at once when no SIGPIPE is pending.
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Closing the input marks the end of the text. Left open, a program reading to the end would
    // wait for more while the loop below waits for its sound.
    child.input.reset();
    std::string bytes;
    char buffer[65536];
    // The output is drained before waitpid, because a program with more sound than the pipe holds
    // cannot exit until someone reads it.
    for (;;) {
        const ssize_t n = ::read(child.output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure, just like a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw SynthesisError{command.front() + " failed (is its Debian package installed?)"};
    }
    int rate = 0;
    // Fills in `rate` from the header, which the resampling below needs.
    std::vector<float> samples = pcmOfWav(bytes, rate);
    return resampled(samples, rate, kTargetRate);
}

bool EspeakSynthesizer::isAvailable() const {
    // Tries a real synthesis with an ordinary voice, so a program that is installed but cannot
    // speak Korean counts as unavailable.
    return speaks(SynthVoice{"m1", 160, 50});
}

bool EspeakSynthesizer::speaks(const SynthVoice& voice) const {
    try {
        // Runs the whole synthesis for one syllable, so each call costs a process start.
        return !speak("가", voice).empty();
    } catch (const SynthesisError&) {
        return false;
    }
}

std::vector<SynthVoice> writeEspeakVariants(const std::filesystem::path& folder, std::size_t count,
                                            std::uint32_t seed, const std::string& program) {
    // Where espeak-ng's own data is: "Data at: /usr/lib/…/espeak-ng-data" in its version line.
    Spawned child = spawn({program, "--version"});
    // Nothing is sent to the program, so its input is closed straight away.
    child.input.reset();
    std::string version;
    char buffer[4096];
    for (ssize_t n; (n = ::read(child.output.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        version.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto at = version.find("Data at: ");
    if (at == std::string::npos) {
        throw SynthesisError{"cannot tell where espeak-ng keeps its data"};
    }
    // 9 is the length of «Data at: »; the next line cuts the path at the end of its line.
    std::filesystem::path data = version.substr(at + 9);
    data = data.string().substr(0, data.string().find_first_of("\r\n"));
    // A private copy of what Korean needs, with the variants added: espeak-ng reads variants only from
    // its data folder.
    const std::filesystem::path own = folder / "espeak-ng-data";
    std::error_code ec;
    std::filesystem::create_directories(own / "voices" / "!v", ec);
    std::filesystem::create_directories(own / "lang", ec);
    if (ec) {
        throw SynthesisError{"cannot make " + own.string() + ": " + ec.message()};
    }
    for (const char* name : {"phondata", "phonindex", "phontab", "intonations", "ko_dict", "lang/ko"}) {
        // Overwriting lets the same folder be filled a second time.
        std::filesystem::copy_file(data / name, own / name, std::filesystem::copy_options::overwrite_existing,
                                   ec);
        if (ec) {
            throw SynthesisError{"cannot copy espeak-ng's " + std::string(name) + ": " + ec.message()};
        }
    }
    // All voices draw from this one generator in turn, so with the same seed a larger count keeps
    // the earlier voices and adds new ones after them.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto between = [&](double low, double high) {
        // The cast drops the fraction, so the upper bound is not reached: between(0, 4) gives 0 to
        // 3.
        return static_cast<int>(low + (high - low) * unit(random));
    };
    std::vector<SynthVoice> voices;
    for (std::size_t i = 0; i < count; ++i) {
        const bool female = i % 2 == 1;
        std::ostringstream v;
        v << "language variant\nname zelvo" << i << "\ngender " << (female ? "female" : "male") << '\n';
        // Base pitch and range in Hz, then each formant's frequency, height and width in percent.
        v << "pitch " << (female ? between(150, 230) : between(70, 140)) << ' '
          << (female ? between(220, 330) : between(110, 200)) << '\n';
        // One factor moves all six formants together, as a shorter or longer vocal tract would:
        // 1.05 to 1.17 for female voices, 0.9 to 1.02 for male ones. Each formant then varies by a
        // few percent, so a factor of 1.10 puts them around 110.
        const double tract = female ? 1.05 + 0.12 * unit(random) : 0.9 + 0.12 * unit(random);
        for (int f = 0; f <= 5; ++f) {
            v << "formant " << f << ' ' << static_cast<int>(100 * tract + between(-6, 6)) << ' '
              << between(75, 125) << ' ' << between(85, 120) << '\n';
        }
        if (unit(random) < 0.3) {
            v << "breath " << between(0, 4) << ' ' << between(0, 4) << ' ' << between(0, 6) << '\n';
        }
        if (unit(random) < 0.4) {
            v << "flutter " << between(2, 20) << '\n';
        }
        if (unit(random) < 0.3) {
            v << "roughness " << between(1, 6) << '\n';
        }
        v << "consonants " << between(80, 120) << ' ' << between(80, 120) << '\n';
        const std::string name = "zelvo" + std::to_string(i);
        std::ofstream out(own / "voices" / "!v" / name);
        out << v.str();
        if (!out) {
            throw SynthesisError{"cannot write the voice variant " + name};
        }
        // The bare name turns into «ko+zelvo0» in commandFor and is found only when espeak-ng is
        // pointed at this data folder. Rate and pitch vary per voice as well.
        voices.push_back(SynthVoice{name, between(125, 200), between(25, 75)});
    }
    return voices;
}

VariantFolder::VariantFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-voices-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string holds the real path only after the call. On
    // failure m_path stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

VariantFolder::~VariantFolder() {
    std::error_code ignored;
    // An empty path means no folder was made and nothing is removed. The error code overload
    // reports failures without throwing, which a destructor must not do.
    if (!m_path.empty()) {
        std::filesystem::remove_all(m_path, ignored);
    }
}

}  // namespace zelvo::spotting
