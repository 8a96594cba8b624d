// SPDX-License-Identifier: Apache-2.0
#include "mel_front_end.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zelvo {

namespace {

using onnxfile::Constants;

// The graph, node by node: a file whose ops differ is another network and is refused.
constexpr const char* kOps[] = {"Constant",  "Unsqueeze", "Conv",      "Conv",      "Constant", "Unsqueeze",
                                "Transpose", "Constant",  "Unsqueeze", "Transpose", "Constant", "Pow",
                                "Constant",  "Pow",       "Add",       "MatMul",    "Clip",     "Log",
                                "Constant",  "Mul",       "Constant",  "Div",       "Constant", "Sub",
                                "ReduceMax", "Constant",  "Sub",       "Cast",      "Clip"};

// Prefixes each refusal with the same words, so a caller catching the runtime_error sees which
// check failed. Being [[noreturn]], it ends the constructor's checks at the first mismatch, and
// later ones may rely on what earlier ones established.
[[noreturn]] void differs(const std::string& what) {
    throw std::runtime_error("the mel front end differs from the expected one: " + what);
}

// Checks one edge of the graph by value name. The op order in kOps does not prove the wiring,
// since a node may read from an older node. The size is tested first so that input(index) is not
// reached when the node has too few inputs.
void expectInput(const onnx::NodeProto& node, int index, const std::string& name) {
    if (node.input_size() <= index || node.input(index) != name) {
        differs(node.op_type() + " '" + node.name() + "' does not take " + name);
    }
}

// Also demands exactly one output, which is what lets later checks call output(0) on the node.
void expectInputs(const onnx::NodeProto& node, int count) {
    if (node.input_size() != count || node.output_size() != 1) {
        differs(node.op_type() + " '" + node.name() + "' has " + std::to_string(node.input_size()) +
                " inputs");
    }
}

// Takes the exponent by name from the Pow's second input, so the index of the Constant node
// holding it does not matter. The base, input 0, is checked by the constructor.
float exponentOf(const Constants& constants, const onnx::NodeProto& pow) {
    expectInputs(pow, 2);
    return constants.scalar(pow.input(1));
}

}  // namespace

// Walks the graph in data order, first proving the wiring of a step and then taking its constants.
// The checks use fixed node indices, so the count and the op types must be settled before anything
// else. A failed check throws, and no half-filled object results.
MelFrontEnd::MelFrontEnd(const onnx::GraphProto& graph) {
    const int count = graph.node_size();
    if (count != static_cast<int>(std::size(kOps))) {
        differs(std::to_string(count) + " nodes, not " + std::to_string(std::size(kOps)));
    }
    for (int i = 0; i < count; ++i) {
        // An empty domain means the standard ONNX operator set; an op of the same name from
        // another domain could compute something else.
        if (graph.node(i).op_type() != kOps[i] || !graph.node(i).domain().empty()) {
            differs("node " + std::to_string(i) + " is " + graph.node(i).op_type() + ", not " + kOps[i]);
        }
    }
    if (graph.input_size() != 1 || graph.output_size() != 1) {
        differs("it does not have one input and one output");
    }
    // The lookup points into the graph's tensors, so it stays local here; what is needed later is
    // copied into the members.
    const Constants constants(graph);
    const auto& n = graph.node();

    // input [batch, samples] → Unsqueeze(1) → two Convs over time (real and imaginary DFT parts).
    expectInputs(n[1], 2);
    expectInput(n[1], 0, graph.input(0).name());
    if (constants.integers(n[1].input(1)) != std::vector<std::int64_t>{1}) {
        differs("the sound is not given one channel");
    }
    std::vector<onnxfile::Tensor> parts;
    // Node 2 becomes parts[0], the real part, and node 3 parts[1], the imaginary part; the cosine
    // and sine test further down depends on this order.
    for (int i : {2, 3}) {
        const auto& conv = n[i];
        onnxfile::onlyAttributes(conv, {"dilations", "group", "kernel_shape", "pads", "strides"});
        if (conv.input_size() != 2) {
            differs("a DFT convolution has a bias");
        }
        expectInput(conv, 0, n[1].output(0));
        // Absent pads come back as an empty list and count as no padding, whereas absent strides,
        // kernel_shape or dilations also come back empty but fail their comparison.
        const auto pads = onnxfile::intsAttribute(conv, "pads");
        if (onnxfile::intsAttribute(conv, "strides") != std::vector<std::int64_t>{kMelFrameHop} ||
            onnxfile::intsAttribute(conv, "kernel_shape") != std::vector<std::int64_t>{kMelFrameLength} ||
            onnxfile::intAttribute(conv, "group").value_or(1) != 1 ||
            onnxfile::intsAttribute(conv, "dilations") != std::vector<std::int64_t>{1} ||
            std::any_of(pads.begin(), pads.end(), [](std::int64_t p) { return p != 0; })) {
            differs("the DFT is not 512 samples every 160");
        }
        // The -1 leaves the number of bins open; it is read from the shape just below.
        parts.push_back(constants.floats(conv.input(1), {-1, 1, kMelFrameLength}));
    }
    const std::int64_t bins = parts[0].dims[0];
    if (parts[1].dims[0] != bins) {
        differs("the real and imaginary DFT parts have different sizes");
    }
    // Unsqueeze + Transpose on each part: [batch, 1, frames, bins], the layout only.
    for (int i : {5, 8}) {
        expectInputs(n[i], 2);
        expectInput(n[i], 0, n[i == 5 ? 2 : 3].output(0));
        if (constants.integers(n[i].input(1)) != std::vector<std::int64_t>{1}) {
            differs("a DFT part is unsqueezed elsewhere");
        }
        expectInputs(n[i + 1], 1);
        expectInput(n[i + 1], 0, n[i].output(0));
        if (onnxfile::intsAttribute(n[i + 1], "perm") != std::vector<std::int64_t>{0, 1, 3, 2}) {
            differs("a DFT part is transposed otherwise");
        }
    }
    // real² + imag²
    expectInput(n[11], 0, n[6].output(0));
    expectInput(n[13], 0, n[9].output(0));
    if (exponentOf(constants, n[11]) != 2.0f || exponentOf(constants, n[13]) != 2.0f) {
        differs("the power is not the square");
    }
    expectInputs(n[14], 2);
    expectInput(n[14], 0, n[11].output(0));
    expectInput(n[14], 1, n[13].output(0));
    // × mel weights
    expectInputs(n[15], 2);
    expectInput(n[15], 0, n[14].output(0));
    // The first dimension must equal the DFT's bin count, or the matrix product in block() would
    // not fit.
    const auto mel = constants.floats(n[15].input(1), {bins, kMelBands});
    // Clip(floor, ceiling) → Log → × scale → ÷ divisor → − offset
    expectInputs(n[16], 3);
    expectInput(n[16], 0, n[15].output(0));
    m_powerFloor = constants.scalar(n[16].input(1));
    m_powerCeiling = constants.scalar(n[16].input(2));
    expectInputs(n[17], 1);
    expectInput(n[17], 0, n[16].output(0));
    // Constants sit between these steps, so the previous arithmetic node is two indices back: 21
    // reads from 19, and 23 from 21.
    for (int i : {19, 21, 23}) {
        expectInputs(n[i], 2);
        expectInput(n[i], 0, n[i - 2].output(0));
    }
    expectInput(n[19], 0, n[17].output(0));
    m_decibelScale = constants.scalar(n[19].input(1));
    m_decibelDivisor = constants.scalar(n[21].input(1));
    m_offset = constants.scalar(n[23].input(1));
    // ReduceMax over everything → − range → Cast to float → Clip(decibels, that, ceiling)
    expectInputs(n[24], 1);
    expectInput(n[24], 0, n[23].output(0));
    // With a single input and no axes attribute, ReduceMax covers the whole tensor, which is what
    // maxCoeff() in block() reproduces.
    onnxfile::onlyAttributes(n[24], {"keepdims"});
    expectInputs(n[26], 2);
    expectInput(n[26], 0, n[24].output(0));
    m_range = constants.scalar(n[26].input(1));
    expectInputs(n[27], 1);
    expectInput(n[27], 0, n[26].output(0));
    if (onnxfile::intAttribute(n[27], "to") != onnx::TensorProto::FLOAT) {
        differs("the floor is not cast to float");
    }
    expectInputs(n[28], 3);
    expectInput(n[28], 0, n[23].output(0));
    // The lower bound of this Clip is computed from the data, unlike that of the first Clip, so it
    // is checked as a connection and not stored as a constant.
    expectInput(n[28], 1, n[27].output(0));
    m_ceiling = constants.scalar(n[28].input(2));
    if (graph.output(0).name() != n[28].output(0)) {
        differs("its output is not the last Clip");
    }

    // The file stores each bin's samples together: bin 2, sample 3 is value 2 · 512 + 3 = 1027.
    // With 257 bins its imaginary counterpart goes to row 259.
    m_dft.resize(2 * bins, kMelFrameLength);
    for (std::int64_t b = 0; b < bins; ++b) {
        for (std::size_t k = 0; k < kMelFrameLength; ++k) {
            m_dft(b, k) = parts[0].values[b * kMelFrameLength + k];
            m_dft(bins + b, k) = parts[1].values[b * kMelFrameLength + k];
        }
    }
    // The weights are the window (bin 0's real part) times cos and -sin, to the float rounding of the
    // file: the same linear map as an FFT of the windowed frame, at about a fortieth of the arithmetic.
    if (bins == kMelFrameLength / 2 + 1) {
        double largest = 0, deviation = 0;
        for (std::int64_t b = 0; b < bins; ++b) {
            for (std::size_t k = 0; k < kMelFrameLength; ++k) {
                // The product is reduced to one turn before the cosine is taken, which keeps the
                // angle small and exact: b = 256, k = 3 gives 768 % 512 = 256, hence pi.
                const double angle =
                    2 * std::numbers::pi * static_cast<double>((b * k) % kMelFrameLength) / kMelFrameLength;
                const double window = m_dft(0, k);
                largest = std::max(largest, std::abs(m_dft(b, k)));
                deviation = std::max({deviation, std::abs(m_dft(b, k) - window * std::cos(angle)),
                                      std::abs(m_dft(bins + b, k) + window * std::sin(angle))});
            }
        }
        // The tolerance is relative to the largest real weight. Weights that are zero throughout
        // would have no deviation either, so they are excluded first. Filling m_window here is
        // what makes fast() true.
        if (largest > 0 && deviation <= 1e-6 * largest) {
            for (std::size_t k = 0; k < kMelFrameLength; ++k) {
                m_window.push_back(m_dft(0, k));
                m_twiddles.push_back(
                    std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) / kMelFrameLength));
                // Mirrors the nine bits of k: 1 becomes 256, and 3 becomes 256 + 128 = 384.
                std::uint16_t reversed = 0;
                for (std::size_t bit = 1, mirror = kMelFrameLength / 2; bit < kMelFrameLength;
                     bit <<= 1, mirror >>= 1) {
                    reversed |= (k & bit) ? mirror : 0;
                }
                m_reversed.push_back(reversed);
            }
        }
    }
    // Stored transposed from the file's bins × bands, so that m_mel times a bins × frames matrix
    // gives one column per frame.
    m_mel.resize(kMelBands, bins);
    for (std::int64_t b = 0; b < bins; ++b) {
        for (std::size_t m = 0; m < kMelBands; ++m) {
            m_mel(m, b) = mel.values[b * kMelBands + m];
        }
    }
}

// Turns 1632 samples into 8 frames of 32 values. The sizes are exact because the floor depends on
// the block's maximum: another length would change the result, not just its extent.
void MelFrontEnd::block(std::span<const float> samples, std::span<float> frames) const {
    if (samples.size() != kMelBlockSamples || frames.size() != kMelFramesPerBlock * kMelBands) {
        throw std::invalid_argument("MelFrontEnd::block: wrong sizes");
    }
    const Eigen::Index bins = m_mel.cols();
    Eigen::MatrixXd power(bins, kMelFramesPerBlock);
    this->power(samples, power);
    // Eigen's default column order makes column j the values 32 j to 32 j + 31, so results land
    // frame after frame directly in the caller's memory.
    Eigen::Map<Eigen::MatrixXf> out(frames.data(), kMelBands, kMelFramesPerBlock);
    out = (m_mel * power).cast<float>();
    // The graph's own steps, in its order.
    out = out.unaryExpr([this](float x) {
        // Clipping comes before the logarithm, since silence can give a power of 0, whose
        // logarithm is minus infinity.
        const float clipped = std::min(std::max(x, m_powerFloor), m_powerCeiling);
        return std::log(clipped) * m_decibelScale / m_decibelDivisor - m_offset;
    });
    // Needs the decibels of the whole block, hence a second pass. With a maximum of 10 and a range
    // of 80, nothing stays below -70, which the final scaling turns into -5.
    const float floor = out.maxCoeff() - m_range;
    out = out.unaryExpr(
        [this, floor](float x) { return std::min(std::max(x, floor), m_ceiling) / 10.0f + 2.0f; });
}

// The power of each frame's bins, summed in double: the quietest bands lie 100 dB and more under the
// loudest, where float sums keep few exact digits.
void MelFrontEnd::power(std::span<const float> samples, Eigen::MatrixXd& power) const {
    const Eigen::Index bins = m_mel.cols();
    if (!fast()) {
        // Frame j is samples [160 j, 160 j + 512): overlapping columns of one map.
        const Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>> framed(
            samples.data(), kMelFrameLength, kMelFramesPerBlock, Eigen::OuterStride<>(kMelFrameHop));
        const Eigen::MatrixXd parts = m_dft * framed.cast<double>();
        power = parts.topRows(bins).array().square() + parts.bottomRows(bins).array().square();
        return;
    }
    std::complex<double> values[kMelFrameLength];
    for (std::size_t j = 0; j < kMelFramesPerBlock; ++j) {
        const float* frame = samples.data() + j * kMelFrameHop;
        for (std::size_t k = 0; k < kMelFrameLength; ++k) {
            // Samples are windowed and placed in bit-reversed order, so that the in-place stages
            // below leave the bins in natural order.
            values[m_reversed[k]] = m_window[k] * static_cast<double>(frame[k]);
        }
        // Nine stages merge transforms of length half into twice that length. The shared twiddle
        // table is read with a stride: 256 when half is 1, and 1 when half is 256.
        for (std::size_t half = 1; half < kMelFrameLength; half <<= 1) {
            const std::size_t step = kMelFrameLength / (2 * half);
            for (std::size_t start = 0; start < kMelFrameLength; start += 2 * half) {
                for (std::size_t k = 0; k < half; ++k) {
                    const std::complex<double> odd = m_twiddles[k * step] * values[start + half + k];
                    // The upper element is written first because it needs the old lower value,
                    // which the next line overwrites.
                    values[start + half + k] = values[start + k] - odd;
                    values[start + k] += odd;
                }
            }
        }
        // Bins above 256 mirror the lower ones for real input and are left out. std::norm is the
        // squared magnitude, the same real² + imag² as in the other route.
        for (Eigen::Index b = 0; b < bins; ++b) {
            power(b, static_cast<Eigen::Index>(j)) = std::norm(values[b]);
        }
    }
}

}  // namespace zelvo
