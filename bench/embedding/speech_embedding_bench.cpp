// SPDX-License-Identifier: Apache-2.0
// The speech-embedding network's cost with one thread: a whole clip, the live stream in 80 ms pieces,
// and loading the two files. cpu_s_per_audio_s is CPU seconds per second of sound.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "embedding/speech_embedding.h"
#include "embedding_signals.h"

namespace {

// Loaded on the first call and shared by the clip and stream benchmarks until the program ends. If
// loading throws, the static stays uninitialised and the next call tries again.
const zelvo::SpeechEmbedding& network() {
    static const auto loaded = [] {
        std::string failure;
        auto embedding = zelvo::SpeechEmbedding::load(zelvo::SpeechEmbeddingModel::installed(), failure);
        if (!embedding) {
            throw std::runtime_error(failure);
        }
        return embedding;
    }();
    return *loaded;
}

// Half noise, half sweep: sound(10) is 5 s of each, one after the other.
std::vector<float> sound(double seconds) {
    auto samples = zelvo::test::whiteNoise(seconds / 2, 0.05);
    const auto sweep = zelvo::test::sineSweep(seconds / 2);
    samples.insert(samples.end(), sweep.begin(), sweep.end());
    return samples;
}

void reportCost(benchmark::State& state, double audioSeconds) {
    // The rate is audioSeconds times iterations over CPU time, and kInvert turns it over. Ten
    // passes over a 30 s clip in 3 s of CPU give 3 / 300 = 0.01.
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter(
        audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the peak of the whole process, so it never falls and
    // includes the benchmarks run earlier.
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_EmbedClip(benchmark::State& state) {
    const auto samples = sound(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(network().embedClip(samples));
    }
    reportCost(state, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_EmbedClip)->Arg(2)->Arg(30)->Unit(benchmark::kMillisecond);

// The capture thread's pattern: a piece of sound, then the embeddings it completed.
void BM_Stream(benchmark::State& state) {
    const auto samples = sound(10);
    const auto piece = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // A fresh stream for each pass, so no sound carries over from the pass before; creating it
        // is part of the measured time.
        const auto stream = network().stream();
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            // The min shortens the last piece when the clip isn't a whole number of pieces.
            stream->append(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
            benchmark::DoNotOptimize(stream->take());
        }
    }
    // Must match the length given to sound() above, or the cost per second comes out wrong.
    reportCost(state, 10);
}
// Pieces of 10, 80 and 100 ms at 16 kHz.
BENCHMARK(BM_Stream)->Arg(160)->Arg(1280)->Arg(1600)->Unit(benchmark::kMillisecond);

// Calls load directly, because network() would load only once and then time nothing.
void BM_Load(benchmark::State& state) {
    for (auto _ : state) {
        std::string failure;
        benchmark::DoNotOptimize(
            zelvo::SpeechEmbedding::load(zelvo::SpeechEmbeddingModel::installed(), failure));
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace
