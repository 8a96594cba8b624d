// SPDX-License-Identifier: Apache-2.0
#pragma once

// The mel front end: a windowed DFT (as convolution weights), power, 32 mel bands, decibels with a floor
// 80 dB under the loudest value. Its one graph reduces over everything it is given, so it runs on fixed
// blocks of sound (kMelBlockSamples, advancing kEmbeddingHop) and a clip and a stream see the same blocks.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "onnx_file.h"

namespace zelvo {

inline constexpr std::size_t kMelBands = 32;
inline constexpr std::size_t kMelFramesPerBlock = 8;
inline constexpr std::size_t kMelFrameHop = 160;
inline constexpr std::size_t kMelFrameLength = 512;
inline constexpr std::size_t kMelBlockSamples =
    (kMelFramesPerBlock - 1) * kMelFrameHop + kMelFrameLength;  // 1632

class MelFrontEnd {
public:
    // Takes the pipeline's weights and constants from the graph; throws std::runtime_error naming what
    // differs from the expected pipeline.
    explicit MelFrontEnd(const onnx::GraphProto& graph);

    // kMelBlockSamples samples in; kMelFramesPerBlock frames of kMelBands values out (the network's
    // output, then x / 10 + 2, the scale the embedding network was trained on), frame after frame.
    void block(std::span<const float> samples, std::span<float> frames) const;

    // Whether the DFT weights are a window times the DFT's cosines and sines, computed as an FFT.
    bool fast() const { return !m_window.empty(); }

private:
    void power(std::span<const float> samples, Eigen::MatrixXd& power) const;

    Eigen::MatrixXd m_dft;         // 2 × bins rows (real parts, then imaginary), kMelFrameLength columns
    Eigen::MatrixXd m_mel;         // kMelBands × bins
    std::vector<double> m_window;  // empty when the weights are something else: then m_dft multiplies
    std::vector<std::complex<double>> m_twiddles;
    std::vector<std::uint16_t> m_reversed;  // bit-reversed indices
    float m_powerFloor = 0;                 // the first Clip
    float m_powerCeiling = 0;
    float m_decibelScale = 0;    // Mul
    float m_decibelDivisor = 0;  // Div
    float m_offset = 0;          // Sub
    float m_range = 0;           // under the block's maximum
    float m_ceiling = 0;         // the last Clip's maximum
};

}  // namespace zelvo
