// SPDX-License-Identifier: Apache-2.0
#include "speech_embedding.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "common/file_kind.h"
#include "conv_chain.h"
#include "mel_front_end.h"
#include "onnx_file.h"

namespace zelvo {

// Turns 16 kHz sound into embeddings by running a mel front end and then a convolutional chain
// over overlapping blocks of samples. Loading checks that both model files exist, reads them,
// builds the two networks and compares their sizes and timing with the constants promised to
// callers. From then on the networks are shared through pointers to const, while each stream keeps
// its own sample buffer, chain state and finished values. A whole clip goes through a temporary
// stream, so both ways of use share one computation.
static_assert(std::endian::native == std::endian::little, "ONNX stores weights little-endian");

namespace {

// The sound before the first block is taken as silence, so that block b ends at sample 1280 (b + 1)
// and every embedding is complete at a multiple of kEmbeddingHop.
constexpr std::size_t kLeadIn = kMelBlockSamples - kEmbeddingHop;  // 352

// The loaded weights, shared by the embedding object and its streams. load() sets skippedFrames
// while its pointer is still non-const; the holders below see only const.
struct Networks {
    Networks(MelFrontEnd front, ConvChain network) : mel(std::move(front)), chain(std::move(network)) {}
    MelFrontEnd mel;
    ConvChain chain;
    std::size_t skippedFrames = 0;  // mel frames before the first window's start
};

// One run over one sound. It holds a share of the networks, so it stays usable after the
// SpeechEmbedding that made it is gone.
class NetworkStream final : public SpeechEmbedding::Stream {
public:
    explicit NetworkStream(std::shared_ptr<const Networks> networks)
        : m_networks(std::move(networks)), m_state(m_networks->chain.start()), m_samples(kLeadIn, 0.0f) {}

    void append(std::span<const float> samples) override {
        // A second at a time, so a long clip is never copied whole.
        for (std::size_t at = 0; at < samples.size(); at += kEmbeddingSampleRate) {
            appendPiece(
                samples.subspan(at, std::min<std::size_t>(kEmbeddingSampleRate, samples.size() - at)));
        }
    }

    std::vector<Embedding> take() override {
        // The division counts whole embeddings only; the values are stored back to back, so
        // embedding i starts at i * 96.
        std::vector<Embedding> embeddings(m_values.size() / kEmbeddingSize);
        for (std::size_t i = 0; i < embeddings.size(); ++i) {
            std::copy_n(m_values.begin() + static_cast<std::ptrdiff_t>(i * kEmbeddingSize), kEmbeddingSize,
                        embeddings[i].begin());
        }
        m_values.clear();
        return embeddings;
    }

private:
    // Buffers the samples and runs every block that is now complete. Blocks overlap: each reads
    // kMelBlockSamples but the start moves by kEmbeddingHop only. With the 352 zeros of the
    // lead-in, a first append of 1280 samples fills one block of 1632, and the last 352 stay for
    // the next.
    void appendPiece(std::span<const float> samples) {
        m_samples.insert(m_samples.end(), samples.begin(), samples.end());
        std::size_t start = 0;
        std::vector<float> frames(kMelFramesPerBlock * kMelBands);
        for (; m_samples.size() - start >= kMelBlockSamples; start += kEmbeddingHop) {
            m_networks->mel.block(std::span(m_samples).subspan(start, kMelBlockSamples), frames);
            std::span<const float> fed(frames);
            // Only the stream's first frames are dropped: with 4 to skip and 8 per block, the
            // first block feeds its last 4 frames and later blocks feed all 8.
            const std::size_t skip = std::min(m_framesToSkip, kMelFramesPerBlock);
            m_framesToSkip -= skip;
            m_networks->chain.push(m_state, fed.subspan(skip * kMelBands), m_values);
        }
        // Erased once after the loop, not per block, so the remaining samples are moved down a
        // single time.
        m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(start));
    }

    // Must stay the first member: m_state and m_framesToSkip are initialised from it, in
    // declaration order.
    std::shared_ptr<const Networks> m_networks;
    ConvChain::State m_state;
    std::vector<float> m_samples;
    std::size_t m_framesToSkip = m_networks->skippedFrames;
    std::vector<float> m_values;
};

class NetworkEmbedding final : public SpeechEmbedding {
public:
    explicit NetworkEmbedding(std::shared_ptr<const Networks> networks) : m_networks(std::move(networks)) {}

    // Samples after the last full hop give nothing: 16000 samples yield 3 embeddings, complete at
    // 12800, 14080 and 15360, and a clip under 12800 yields an empty vector.
    std::vector<Embedding> embedClip(std::span<const float> samples) const override {
        NetworkStream stream(m_networks);
        stream.append(samples);
        return stream.take();
    }

    std::unique_ptr<Stream> stream() const override { return std::make_unique<NetworkStream>(m_networks); }

private:
    std::shared_ptr<const Networks> m_networks;
};

bool present(const std::filesystem::path& path, std::string& failure) {
    std::error_code error;
    if (path.empty()) {
        failure = "The speech-embedding model cannot be found (Zelvo's own location is unknown)";
        return false;
    }
    const std::filesystem::file_type type = std::filesystem::status(path, error).type();
    // Tested before the error code, because status() may set that for a missing file too, and the
    // advice to install would be lost.
    if (type == std::filesystem::file_type::not_found) {
        failure = "The speech-embedding model file " + path.string() + " is missing: run " +
                  kSpeechEmbeddingInstallCommand + " in Zelvo's source folder, then build or install again";
        return false;
    }
    if (error) {
        failure = "The speech-embedding model file " + path.string() + " cannot be read: " + error.message();
        return false;
    }
    if (type != std::filesystem::file_type::regular) {
        // Never opened: a FIFO would block the read until someone writes to it.
        failure = "The speech-embedding model file " + path.string() + " is " + fileKindName(type) +
                  ", not a file: remove it and run " + kSpeechEmbeddingInstallCommand +
                  " in Zelvo's source folder, then build or install again";
        return false;
    }
    return true;
}

}  // namespace

SpeechEmbeddingModel SpeechEmbeddingModel::inFolder(const std::filesystem::path& folder) {
    return {folder / "melspectrogram.onnx", folder / "embedding_model.onnx"};
}

std::filesystem::path SpeechEmbeddingModel::folderBeside(const std::filesystem::path& executable) {
    if (!executable.is_absolute()) {
        return {};  // unknown: a relative path would read whatever the working folder holds
    }
    // Resolved by text alone, without touching the disk: /usr/bin/zelvo gives
    // /usr/share/zelvo/models.
    return (executable.parent_path() / ".." / "share" / "zelvo" / "models").lexically_normal();
}

SpeechEmbeddingModel SpeechEmbeddingModel::installed() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // A failed read becomes an empty path, which is not absolute, so the folder and then both
    // model paths come out empty and present() reports the unknown location.
    const std::filesystem::path folder = folderBeside(error ? std::filesystem::path() : exe);
    return folder.empty() ? SpeechEmbeddingModel{} : inFolder(folder);
}

std::unique_ptr<SpeechEmbedding> SpeechEmbedding::load(const SpeechEmbeddingModel& model,
                                                       std::string& failure) {
    if (!present(model.melSpectrogram, failure) || !present(model.embedding, failure)) {
        return nullptr;
    }
    const auto mel = onnxfile::read(model.melSpectrogram, failure);
    if (!mel) {
        return nullptr;
    }
    const auto embedding = onnxfile::read(model.embedding, failure);
    if (!embedding) {
        return nullptr;
    }
    std::shared_ptr<Networks> networks;
    const std::filesystem::path* reading = &model.melSpectrogram;  // each part names its file
    try {
        MelFrontEnd front(mel->graph());
        reading = &model.embedding;
        networks = std::make_shared<Networks>(std::move(front), ConvChain(embedding->graph()));
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught first to get this message.
        failure = reading->string() + ": does not fit in memory";
        return nullptr;
    } catch (const std::exception& e) {
        failure = reading->string() + ": " + e.what();
        return nullptr;
    }
    const ConvChain& chain = networks->chain;
    // Passing this also proves that hop() is not zero, which the remainders and divisions below
    // rely on.
    if (chain.inputWidth() != kMelBands || chain.outputSize() != kEmbeddingSize ||
        chain.hop() != kMelFramesPerBlock || chain.hop() * kMelFrameHop != kEmbeddingHop) {
        failure = model.embedding.string() +
                  ": the network does not take 32 mel bands and give 96 values every 80 ms";
        return nullptr;
    }
    // Windows end where blocks end; the stream starts where the first whole window's poolings line up.
    networks->skippedFrames = (chain.hop() - chain.window() % chain.hop()) % chain.hop();
    // What the header promises about when each embedding is complete and what it hears.
    const auto firstEnd =
        static_cast<std::ptrdiff_t>((networks->skippedFrames + chain.window()) / chain.hop() * kEmbeddingHop);
    // With a 76-frame window, a hop of 8 and 160 samples per frame, 4 frames are skipped: the
    // first window ends at (4 + 76) / 8 * 1280 = 12800 and starts at 640 - 352 = 288. Signed,
    // since with no skipped frames the start would be -352.
    const auto firstStart = static_cast<std::ptrdiff_t>(networks->skippedFrames * kMelFrameHop) -
                            static_cast<std::ptrdiff_t>(kLeadIn);
    if (firstEnd != static_cast<std::ptrdiff_t>(kEmbeddingFirstEnd) ||
        firstEnd - firstStart != static_cast<std::ptrdiff_t>(kEmbeddingSpan)) {
        failure = model.embedding.string() + ": the network's window is " + std::to_string(chain.window()) +
                  " mel frames, not 76";
        return nullptr;
    }
    return std::make_unique<NetworkEmbedding>(std::move(networks));
}

}  // namespace zelvo
