// SPDX-License-Identifier: Apache-2.0
#include "cli/listen_command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>

#include "cli/command_options.h"
#include "cli/listener_child.h"
#include "common/app_locale.h"
#include "common/utf8_text.h"
#include "detection/listener_messages.h"
#include "detection/wake_phrase_detector.h"
#include "detection/wav_file_audio_source.h"
#include "matching/wake_phrase_vocabulary.h"
#include "spotting/speech_synthesizer.h"
#include "spotting/spotter_recognizer.h"

namespace zelvo::cli {
namespace {

constexpr std::string_view kUsage =
    "zelvo listen [--locale ID] --phrase P [--phrase P ...] [--input FILE.wav] [--transcripts] "
    "[--microphone SOURCE] [--report-to-parent [--memory-limit-mb N] [--learn-only]]";

constexpr OptionSpec kOptions[] = {{.name = "--locale"},
                                   {.name = "--phrase"},
                                   {.name = "--input", .isPath = true},
                                   {.name = "--transcripts", .takesValue = false},
                                   {.name = "--microphone"},
                                   {.name = "--report-to-parent", .takesValue = false},
                                   {.name = "--memory-limit-mb"},
                                   {.name = "--learn-only", .takesValue = false},
                                   {.name = "--help", .takesValue = false},
                                   {.name = "-h", .takesValue = false}};

struct ListenOptions {
    std::string localeIdentifier;
    std::vector<std::string> phrases;
    std::optional<std::string> input;
    bool transcripts = false;
    bool help = false;
    std::string microphone;  // a capture source's name; empty: the automatic choice
    // The tray app's listening process: learning too goes to standard output as JSON lines, the end
    // of standard input stops it.
    bool reportToParent = false;
    std::size_t memoryLimitMegabytes = 0;
    bool learnOnly = false;  // learn the first phrase (Korean), then end
};

ListenOptions parseOptions(const std::vector<std::string>& args) {
    ListenOptions options;
    options.localeIdentifier = std::string(rawValue(currentAppLocale()));
    auto parsed = parseArguments(args, kOptions);
    if (!parsed.positionals.empty()) {
        throw UsageError("unexpected argument '" + parsed.positionals.front() + "'");
    }
    for (auto& option : parsed.options) {
        if (option.name == "--locale") {
            options.localeIdentifier = std::move(option.value);
        } else if (option.name == "--phrase") {
            // Only emoji, punctuation or white space: nothing that could be heard, so a run with
            // it would listen for nothing and say nothing.
            if (normalizedWakeText(option.value).empty()) {
                throw UsageError("the call phrase \u201c" + utf8::escapedForOneLine(option.value) +
                                 "\u201d has no letter or digit to listen for");
            }
            checkCallPhraseLength(option.value);
            options.phrases.push_back(std::move(option.value));
        } else if (option.name == "--input") {
            options.input = std::move(option.value);
        } else if (option.name == "--transcripts") {
            options.transcripts = true;
        } else if (option.name == "--microphone") {
            options.microphone = std::move(option.value);
        } else if (option.name == "--report-to-parent") {
            options.reportToParent = true;
        } else if (option.name == "--learn-only") {
            options.learnOnly = true;
        } else if (option.name == "--memory-limit-mb") {
            const auto& v = option.value;
            if (v.empty() || v.size() > 7 ||
                !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                throw UsageError("--memory-limit-mb takes a number of megabytes");
            }
            options.memoryLimitMegabytes = std::stoul(v);
        } else {
            options.help = true;
        }
    }
    if ((options.learnOnly || options.memoryLimitMegabytes > 0) && !options.reportToParent) {
        throw UsageError("--learn-only and --memory-limit-mb go with --report-to-parent");
    }
    if (options.learnOnly && options.phrases.empty()) {
        throw UsageError("--learn-only learns the first --phrase");
    }
    if (options.phrases.empty() && !options.transcripts && !options.help) {
        throw UsageError("give at least one --phrase (or --transcripts to see what is heard)");
    }
    return options;
}

double rounded(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

// Blocks SIGINT and SIGTERM for this thread and the threads it starts, and restores the old mask.
// A thread of its own takes them, so that an interrupt is seen while the main thread is busy (learning
// a phrase before listening).
class InterruptGuard {
public:
    InterruptGuard() {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous);
        m_watcher = std::thread([this] {
            while (!m_done) {
                timespec wait{0, 50'000'000};
                if (sigtimedwait(&m_signals, nullptr, &wait) > 0) {
                    std::lock_guard lock(m_mutex);
                    m_interrupted = true;
                    m_changed.notify_all();
                }
            }
        });
    }
    ~InterruptGuard() {
        m_done = true;
        m_watcher.join();
        // Consume a pending interrupt so that unblocking does not end the process.
        timespec zero{0, 0};
        while (sigtimedwait(&m_signals, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Waits up to `timeout` for an interrupt.
    bool interrupted(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_interrupted; });
    }
    bool interrupted() {
        std::lock_guard lock(m_mutex);
        return m_interrupted;
    }

private:
    sigset_t m_signals{};
    sigset_t m_previous{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_interrupted = false;
    std::atomic<bool> m_done{false};
    std::thread m_watcher;  // last: started once the rest is set up
};

// Lines from the capture thread and the end of the run, shared with the detector's callbacks.
struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    std::ostream* out = nullptr;
    bool ended = false;
    bool failed = false;
    std::string failure;

    void print(const listener::Message& message) {
        std::lock_guard lock(mutex);
        // A file name need not be UTF-8 and may reach an error text: replaced, not thrown.
        *out << listener::encode(message)
             << std::endl;  // flushed: a reader of the pipe sees each call at once
    }
    void finish(bool asFailure, std::string why = {}) {
        {
            std::lock_guard lock(mutex);
            if (ended) {
                return;
            }
            ended = true;
            failed = asFailure;
            failure = std::move(why);
        }
        changed.notify_all();
    }
};

// Korean is heard by the phrase spotter. A phrase is learned before the sound is heard (a file would be
// over first); learning is said on standard error, which keeps standard output to the JSON lines.
void useSpotter(WakePhraseDetectorServices& services, std::ostream& err, InterruptGuard& interrupts) {
    if (const std::string problem = spotting::spotterModelProblem(); !problem.empty()) {
        err << "zelvo listen: " << problem << '\n';
    }
    services.makeRecognizer = [&err, &interrupts](const std::string&) {
        spotting::SpotterRecognizerOptions options;
        options.learnBeforeListening = true;
        options.keepLearning = [&interrupts] { return !interrupts.interrupted(); };
        options.observer = [&err, announced = std::string()](const spotting::LearningReport& report) mutable {
            if (report.progress < 1.0 && announced != report.phrase) {
                announced = report.phrase;
                err << "zelvo listen: learning «" << report.phrase << "» (once; kept in the cache)"
                    << std::endl;
            }
        };
        return spotting::makeInstalledSpotterRecognizer(std::move(options));
    };
}

// The tray app's listening process in a Korean build: learning beside the capture, said to the
// parent as it goes; heads join the spotter as they are ready.
void useSpotterForParent(WakePhraseDetectorServices& services, const std::shared_ptr<Run>& run) {
    services.makeRecognizer = [run](const std::string&) {
        spotting::SpotterRecognizerOptions options;
        options.observer = [run](const spotting::LearningReport& report) {
            run->print(listener::Learning{report.phrase, report.progress, report.finished, report.failure});
        };
        return spotting::makeInstalledSpotterRecognizer(std::move(options));
    };
}

// --learn-only: the first phrase's head (from the cache when it is there), the others being the
// phrases it must not be taken for; reported as it goes, cancelled when the parent goes. One phrase
// a process: what learning took is given back when it ends. Exit 0, also when the phrase cannot be
// learned (the report says why), or 1 when the model cannot be loaded.
int learnOnly(const ListenOptions& options, std::ostream& out, std::ostream& err) {
    const auto print = [&out](const listener::Message& message) {
        out << listener::encode(message) << std::endl;
    };
    if (const std::string problem = spotting::spotterModelProblem(); !problem.empty()) {
        print(listener::Failure{0.0, PlatformError{"Phrase spotter", problem}});
        err << "zelvo listen: " << problem << '\n';
        return 1;
    }
    const SpeechEmbeddingModel model = SpeechEmbeddingModel::installed();
    std::string failure;
    std::shared_ptr<const SpeechEmbedding> embedding = SpeechEmbedding::load(model, failure);
    if (!embedding) {
        print(listener::Failure{0.0, PlatformError{"Phrase spotter", failure}});
        return 1;
    }
    spotting::PhraseLearner learner(
        embedding, std::make_shared<spotting::EspeakSynthesizer>(),
        spotting::SpotterCache(spotting::SpotterCache::defaultFolder(),
                               spotting::fileChecksum(model.melSpectrogram, model.embedding)));
    print(listener::Ready{});
    listenerchild::simulateFault();
    const std::string& phrase = options.phrases.front();
    listener::Learning report{phrase, 0.0, false, {}};
    try {
        const auto head = learner.headFor(phrase, options.phrases, [&](double done) {
            report.progress = done;
            print(report);
            return !listenerchild::parentGone(0);
        });
        if (!head) {
            return 0;  // the parent has gone
        }
    } catch (const spotting::LearningError& e) {
        report.failure = e.description;
    }
    report.finished = true;
    report.progress = 1.0;
    print(report);
    return 0;
}

}  // namespace

int listenCommand(const std::vector<std::string>& args, std::istream&, std::ostream& out, std::ostream& err) {
    ListenOptions options;
    try {
        options = parseOptions(args);
    } catch (const UsageError& e) {
        return usageError(err, "listen", kUsage, e.message());
    }
    if (options.help) {
        out << "usage: " << kUsage << '\n';
        return 0;
    }

    if (options.reportToParent) {
        listenerchild::prepare(options.memoryLimitMegabytes);
        if (options.learnOnly) {
            return learnOnly(options, out, err);
        }
    }
    InterruptGuard interrupts;  // before the detector starts its threads, which inherit the mask
    auto services = linuxDetectionServices();
    if (options.input) {
        services.audioSource = std::make_shared<WavFileAudioSource>(*options.input);
        services.clockFollowsAudio = true;
    }
    auto run = std::make_shared<Run>();
    run->out = &out;
    if (spotting::isKoreanLocale(options.localeIdentifier)) {
        if (options.reportToParent && !options.input) {
            useSpotterForParent(services, run);
        } else {
            useSpotter(services, err, interrupts);
        }
    }
    auto detector = WakePhraseDetector::create(options.localeIdentifier, std::move(services));
    detector->setMicrophone(options.microphone);
    std::weak_ptr<WakePhraseDetector> weak = detector;
    auto audioSeconds = [weak] {
        auto d = weak.lock();
        return d ? rounded(d->processedAudioSeconds()) : 0.0;
    };
    if (options.transcripts) {
        detector->setResultObserver([run, audioSeconds](const std::optional<std::string>& transcript,
                                                        const std::optional<DetectionError>&) {
            if (transcript) {
                run->print(listener::Transcript{audioSeconds(), *transcript});
            }
        });
    }
    detector->setOnCaptureEnded([run] { run->finish(false); });
    detector->start(
        options.phrases,
        [run, audioSeconds](const std::string& phrase) {
            run->print(listener::Call{audioSeconds(), phrase});
        },
        [run, audioSeconds](const DetectionError& error) {
            run->print(listener::Failure{audioSeconds(), error});
            run->finish(true, error.localizedDescription());
        });
    if (options.reportToParent) {
        {
            std::lock_guard lock(run->mutex);
            if (!run->ended) {
                *run->out << listener::encode(listener::Ready{}) << std::endl;
            }
        }
        listenerchild::simulateFault();
    }

    // A file ends the run by itself; live capture runs until an error or an interrupt.
    for (;;) {
        {
            std::unique_lock lock(run->mutex);
            if (run->changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return run->ended; })) {
                break;
            }
        }
        if (interrupts.interrupted(std::chrono::milliseconds(options.reportToParent ? 0 : 50)) ||
            (options.reportToParent && listenerchild::parentGone(50))) {
            run->finish(false);
            break;
        }
    }
    detector->stop();
    std::lock_guard lock(run->mutex);
    if (run->failed) {
        err << "zelvo listen: " << run->failure << '\n';
        return 1;
    }
    return 0;
}

}  // namespace zelvo::cli
