// SPDX-License-Identifier: Apache-2.0
#pragma once

// The language-neutral speech-embedding network: a mel front end and a convolutional embedding, run on
// the CPU from the weights of their ONNX files. 16 kHz mono sound in, one 96-value embedding per 80 ms.
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelvo {

inline constexpr int kEmbeddingSampleRate = 16000;
inline constexpr std::size_t kEmbeddingSize = 96;
// One embedding per this many samples (80 ms), once the network has seen its first window.
inline constexpr std::size_t kEmbeddingHop = 1280;
// Embedding i of a clip or stream is complete, and handed out, once kEmbeddingFirstEnd + i · kEmbeddingHop
// samples are in (0.8 s for the first). It hears the kEmbeddingSpan samples before that point, and the
// 640 before those only through the 80 dB floor of its first mel block.
inline constexpr std::size_t kEmbeddingFirstEnd = 10 * kEmbeddingHop;
inline constexpr std::size_t kEmbeddingSpan = kEmbeddingFirstEnd - 288;

using Embedding = std::array<float, kEmbeddingSize>;

// Where the two model files are, and how to check them.
struct SpeechEmbeddingModel {
    std::filesystem::path melSpectrogram;  // "melspectrogram.onnx"
    std::filesystem::path embedding;       // "embedding_model.onnx"

    // The two files in `folder`.
    static SpeechEmbeddingModel inFolder(const std::filesystem::path& folder);
    // Where the build tree and the install put them: <dir of /proc/self/exe>/../share/zelvo/models
    // (both paths empty when Zelvo's own location cannot be read).
    static SpeechEmbeddingModel installed();
    // <dir of executable>/../share/zelvo/models, or empty when `executable` is not absolute.
    static std::filesystem::path folderBeside(const std::filesystem::path& executable);
};

// What fetches the two files, named when they are missing.
inline constexpr const char* kSpeechEmbeddingInstallCommand = "scripts/install-deps.sh";

// Loaded once and never changed: embedClip and stream() may be called from any thread at the same time;
// each Stream belongs to one thread at a time.
class SpeechEmbedding {
public:
    virtual ~SpeechEmbedding() = default;

    // Reads both files; nothing and a one-line reason (naming the missing or damaged file) on failure.
    static std::unique_ptr<SpeechEmbedding> load(const SpeechEmbeddingModel& model, std::string& failure);

    // The embeddings of a whole clip, samples in [-1, 1]; the same values a stream gives for it.
    virtual std::vector<Embedding> embedClip(std::span<const float> samples) const = 0;

    // A running stream: append sound as it comes, take the embeddings completed so far.
    class Stream {
    public:
        virtual ~Stream() = default;
        virtual void append(std::span<const float> samples) = 0;
        virtual std::vector<Embedding> take() = 0;
    };
    virtual std::unique_ptr<Stream> stream() const = 0;
};

}  // namespace zelvo
