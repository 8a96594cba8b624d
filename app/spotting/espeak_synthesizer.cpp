#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <samplerate.h>

#include "common/unique_fd.h"
#include "spotting/speech_synthesizer.h"

extern char** environ;

namespace zelvo::spotting {
namespace {

constexpr int kTargetRate = 16000;

std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// espeak-ng writes 16-bit mono WAV to a pipe with placeholder sizes: the header's chunks are
// walked to "data" and everything after it is taken.
std::vector<float> pcmOfWav(const std::string& bytes, int& rate) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        throw SynthesisError{"espeak-ng wrote no WAV sound"};
    }
    std::size_t at = 12;
    rate = 0;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = le32(bytes, at + 4);
        at += 8;
        if (id == "fmt " && at + 16 <= bytes.size()) {
            const auto channels = static_cast<unsigned char>(bytes[at + 2]);
            const auto bits = static_cast<unsigned char>(bytes[at + 14]);
            rate = static_cast<int>(le32(bytes, at + 4));
            if (channels != 1 || bits != 16) {
                throw SynthesisError{"espeak-ng wrote sound that is not 16-bit mono"};
            }
        } else if (id == "data") {
            if (rate <= 0) {
                break;
            }
            std::vector<float> samples;
            samples.reserve((bytes.size() - at) / 2);
            for (std::size_t i = at; i + 1 < bytes.size(); i += 2) {
                const auto v = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i])) |
                    static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i + 1]) << 8));
                samples.push_back(static_cast<float>(v) / 32768.0F);
            }
            return samples;
        }
        if (size > bytes.size() - std::min(at, bytes.size())) {
            break;
        }
        at += size + (size & 1U);
    }
    throw SynthesisError{"espeak-ng wrote a WAV header without sound"};
}

struct Spawned {
    pid_t pid = -1;
    UniqueFd input;
    UniqueFd output;
};

Spawned spawn(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        throw SynthesisError{std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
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
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // espeak-ng opens the sound server even when it only writes to standard output, and PulseAudio's
    // client library then makes its folder in the runtime folder, which may not be private. Pointed at
    // no server, it tries nothing and makes nothing.
    std::vector<std::string> environment{"PULSE_SERVER=unix:/dev/null"};
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).substr(0, 13) != "PULSE_SERVER=") {
            environment.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    Spawned child;
    const int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw SynthesisError{"cannot run " + args.front() + ": " + std::strerror(rc) +
                             " (install the Debian package espeak-ng)"};
    }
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

std::vector<float> EspeakSynthesizer::speak(std::string_view text, const SynthVoice& voice) const {
    Spawned child =
        spawn({m_program, "-v", (voice.variant.find('+') == std::string::npos ? "ko+" : "") + voice.variant,
               "-s", std::to_string(voice.rate), "-p", std::to_string(voice.pitch), "--stdout"});
    // The text is short (a sentence): it fits the pipe, so writing it all before reading cannot block.
    std::string line(text);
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
        const ssize_t n = ::write(child.input.get(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    child.input.reset();
    std::string bytes;
    char buffer[65536];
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw SynthesisError{m_program + " failed (is the Debian package espeak-ng installed?)"};
    }
    int rate = 0;
    std::vector<float> samples = pcmOfWav(bytes, rate);
    return resampled(samples, rate, kTargetRate);
}

bool EspeakSynthesizer::isAvailable() const {
    try {
        return !speak("가", SynthVoice{"m1", 160, 50}).empty();
    } catch (const SynthesisError&) {
        return false;
    }
}

}  // namespace zelvo::spotting
