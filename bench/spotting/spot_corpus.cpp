// SPDX-License-Identifier: Apache-2.0
// Learns the call phrases (or reads their heads from the cache) and runs the spotter over sound files,
// printing JSON lines: one per phrase learned, one per file with the calls found, and the cost.
//   spot_corpus --model DIR --cache DIR [--threads N] [--small] [--english] [--high P]
//               [--confirm N] [--keep P] [--probabilities] [--talk-minutes M] [--bank-minutes M]
//               [--least-shift S] --phrase P ... --list FILES.txt
// --talk-minutes sets the size of the bank of talk made (and cached); --bank-minutes learns from only
// its first M minutes; --least-shift is the operating point's lower bound.
// --confirm N and --keep P set how the spotter confirms a call (N steps more at P or above; the learner's
// operating point keeps the default rule).
// --probabilities adds to each file's line every head's call probability at every step ("p", one list
// per head), for working out reporting rules offline.
// --english learns from the English texts and voices; --high sets the reporting rule's high mark (its low
// mark 0.08 under it).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "detection/wav_file.h"
#include "spotting/phrase_learner.h"
#include "spotting/phrase_spotter.h"

using namespace zelvo;
using namespace zelvo::spotting;

namespace {

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modelDir;
    std::string cacheDir;
    std::string listPath;
    std::vector<std::string> phrases;
    unsigned threads = 2;
    bool small = false;
    bool english = false;
    bool probabilities = false;
    ReportingRule rule;
    double bankMinutes = 0;
    double talkMinutes = 0;
    float leastShift = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--model") {
            modelDir = next();
        } else if (a == "--cache") {
            cacheDir = next();
        } else if (a == "--list") {
            listPath = next();
        } else if (a == "--phrase") {
            phrases.push_back(next());
        } else if (a == "--threads") {
            threads = static_cast<unsigned>(std::stoul(next()));
        } else if (a == "--small") {
            small = true;
        } else if (a == "--english") {
            english = true;
        } else if (a == "--confirm") {
            rule.confirmSteps = std::stoi(next());
        } else if (a == "--keep") {
            rule.keep = std::stof(next());
        } else if (a == "--probabilities") {
            probabilities = true;
        } else if (a == "--bank-minutes") {
            bankMinutes = std::stod(next());
        } else if (a == "--talk-minutes") {
            talkMinutes = std::stod(next());
        } else if (a == "--least-shift") {
            leastShift = std::stof(next());
        } else if (a == "--high") {
            rule.high = std::stof(next());
            rule.low = std::max(0.0F, rule.high - 0.08F);
        } else {
            std::cerr << "unknown argument " << a << '\n';
            return 2;
        }
    }
    const auto model = SpeechEmbeddingModel::inFolder(modelDir);
    std::string failure;
    std::shared_ptr<const SpeechEmbedding> embedding = SpeechEmbedding::load(model, failure);
    if (!embedding) {
        std::cerr << failure << '\n';
        return 1;
    }
    SpotterCache cache(cacheDir, fileChecksum(model.melSpectrogram, model.embedding));
    LearningSettings settings = english ? englishLearningSettings() : defaultLearningSettings();
    settings.threads = threads;
    settings.bankMinutes = bankMinutes;
    settings.leastShift = leastShift;
    if (talkMinutes > 0) {
        settings.talk.minutes = talkMinutes;
    }
    if (small) {
        settings.voices.resize(4);
        settings.bankVoices.resize(1);
        settings.ownVariants = 2;
        settings.voicesPerCarrier = 1;
        settings.copies = 1;
        settings.training.epochs = 6;
        settings.hardRounds = 1;
        settings.talk.minutes = std::min(settings.talk.minutes, 3.0);
        settings.talk.ownVariants = 4;
    }
    PhraseLearner learner(embedding, std::make_shared<EspeakSynthesizer>(), cache, settings);
    {
        // The bank first, timed apart: made once, shared by every phrase.
        const auto start = std::chrono::steady_clock::now();
        const double cpu = processCpuSeconds();
        const auto bank = learner.talkBank();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << nlohmann::json{{"bank_wall", wall},
                                    {"bank_cpu", processCpuSeconds() - cpu},
                                    {"bank_hours", bank->hours(false) + bank->hours(true)},
                                    {"bank_held_out_hours", bank->hours(true)}}
                         .dump()
                  << std::endl;
    }
    std::vector<SpotterHead> heads;
    for (const auto& phrase : phrases) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = processCpuSeconds();
        auto head = learner.headFor(phrase, phrases);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout
            << nlohmann::json{{"learned", phrase}, {"wall", wall}, {"cpu", processCpuSeconds() - cpu}}.dump()
            << std::endl;
        heads.push_back(std::move(*head));
    }

    std::vector<std::string> files;
    std::ifstream list(listPath);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty()) {
            files.push_back(line);
        }
    }
    std::mutex outMutex;
    std::atomic<std::size_t> next{0};
    std::atomic<double> detectCpu{0.0};
    std::atomic<double> audioSeconds{0.0};
    auto worker = [&] {
        const double cpuStart = threadCpuSeconds();
        double audio = 0;
        for (std::size_t i = next++; i < files.size(); i = next++) {
            nlohmann::json calls = nlohmann::json::array();
            std::vector<std::vector<float>> perHead(heads.size());
            try {
                const AudioBuffer sound = readWavFile(files[i]);
                audio += static_cast<double>(sound.size()) / kEmbeddingSampleRate;
                PhraseSpotter spotter(heads, rule);
                auto stream = embedding->stream();
                std::size_t step = 0;
                // 100 ms buffers, as capture delivers them.
                for (std::size_t at = 0; at < sound.size(); at += 1600) {
                    std::vector<float> chunk;
                    for (std::size_t k = at; k < std::min(sound.size(), at + 1600); ++k) {
                        chunk.push_back(static_cast<float>(sound[k]) / 32768.0F);
                    }
                    stream->append(chunk);
                    for (const auto& e : stream->take()) {
                        ++step;
                        auto call = spotter.push(e);
                        if (probabilities && spotter.lastProbabilities().size() == heads.size()) {
                            for (std::size_t h = 0; h < heads.size(); ++h) {
                                // Three decimals: enough for the rules' marks, and short lines.
                                perHead[h].push_back(std::round(spotter.lastProbabilities()[h] * 1000.0F) /
                                                     1000.0F);
                            }
                        }
                        if (call) {
                            calls.push_back(
                                {{"t", static_cast<double>(at + chunk.size()) / kEmbeddingSampleRate},
                                 {"phrase", call->phrase},
                                 {"form", call->form}});
                        }
                    }
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(outMutex);
                std::cout << nlohmann::json{{"file", files[i]}, {"error", e.what()}}.dump() << std::endl;
                continue;
            }
            std::lock_guard lock(outMutex);
            nlohmann::json line{{"file", files[i]}, {"calls", calls}};
            if (probabilities) {
                line["p"] = perHead;
            }
            std::cout << line.dump() << std::endl;
        }
        const double used = threadCpuSeconds() - cpuStart;
        double expected = detectCpu.load();
        while (!detectCpu.compare_exchange_weak(expected, expected + used)) {
        }
        expected = audioSeconds.load();
        while (!audioSeconds.compare_exchange_weak(expected, expected + audio)) {
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1U, threads); ++t) {
        pool.emplace_back(worker);
    }
    for (auto& t : pool) {
        t.join();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << nlohmann::json{{"detect_cpu", detectCpu.load()},
                                {"audio", audioSeconds.load()},
                                {"maxrss_kb", usage.ru_maxrss}}
                     .dump()
              << std::endl;
    return 0;
}
