// SPDX-License-Identifier: Apache-2.0
#pragma once

// A small network over stacked speech embeddings that tells one phrase's call forms from everything
// else: standardised input, one hidden layer of rectified units, a softmax over "none" and each form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "embedding/speech_embedding.h"

namespace zelvo::spotting {

// Embeddings stacked into one input: the last this many steps (640 ms of context).
inline constexpr std::size_t kStackedSteps = 8;
// The size of every input the embedding model gives a head: a head of any other size is not for it.
inline constexpr std::size_t kStackedInputSize = kStackedSteps * kEmbeddingSize;
// The most the learner makes: hidden units, forms of one phrase and bytes of a phrase or form.
inline constexpr std::size_t kMaxHiddenSize = 1024;
inline constexpr std::size_t kMaxForms = 64;
inline constexpr std::size_t kMaxTextBytes = 4096;

class SpotterHead {
public:
    SpotterHead() = default;
    // Zero weights for `forms` outputs besides "none", over inputs of inputSize values.
    SpotterHead(std::string phrase, std::vector<std::string> forms, std::size_t inputSize,
                std::size_t hidden);

    const std::string& phrase() const { return m_phrase; }
    // The transcripts of the forms, in output order after "none" (output 0).
    const std::vector<std::string>& forms() const { return m_forms; }
    std::size_t inputSize() const { return static_cast<std::size_t>(m_mean.size()); }
    std::size_t hiddenSize() const { return static_cast<std::size_t>(m_b1.size()); }
    std::size_t outputSize() const { return m_forms.size() + 1; }

    // Probabilities over "none" and the forms for one input of inputSize values.
    Eigen::VectorXf probabilities(const float* input) const;

    // The file's bytes, and back; nothing for bytes that are not a whole, intact head.
    std::string serialize() const;
    static std::optional<SpotterHead> parse(std::string_view bytes);
    // The size of the largest file serialize() gives for heads within the limits above over inputs
    // of `inputSize` values: a file larger than this is not a head.
    static std::size_t largestFileSize(std::size_t inputSize = kStackedInputSize);

    // Parameters, for the trainer.
    Eigen::VectorXf m_mean, m_invStd;
    Eigen::MatrixXf m_w1, m_w2;  // hidden × input, output × hidden
    Eigen::VectorXf m_b1, m_b2;

private:
    std::string m_phrase;
    std::vector<std::string> m_forms;
};

// FNV-1a over bytes, continued from `hash`: the check sum of the cache's files and of the model's, for
// telling damage and a changed model apart from what was stored (not a defence against anyone).
std::uint64_t checksum(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

}  // namespace zelvo::spotting
