// SPDX-License-Identifier: Apache-2.0
#pragma once

// The embedding network as a chain of layers over time. Its convolutions are "valid" along time and
// its poolings step by their own size, so the network slid over a long run of mel frames gives, every
// 8 frames, exactly what it gives for each 76-frame window on its own; each layer keeps only the rows
// its next output needs, and every frame is computed once.
#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "onnx_file.h"

namespace zelvo {

class ConvChain {
public:
    // Reads the layers from the graph: Reshape, then Conv / LeakyRelu / Max with a constant / MaxPool
    // in a single chain, then Reshape. Throws std::runtime_error naming the first thing that differs.
    explicit ConvChain(const onnx::GraphProto& graph);

    std::size_t inputWidth() const { return m_inputWidth; }  // mel bands per frame
    std::size_t window() const { return m_window; }          // frames one output sees
    std::size_t hop() const { return m_hop; }                // frames between outputs
    std::size_t outputSize() const { return m_outputSize; }

    // The rows each layer still holds; a new state starts at the first frame.
    struct State {
        std::vector<Eigen::MatrixXf> pending;
    };
    State start() const;

    // Appends `frames` (whole frames of inputWidth() values) and adds every output completed by them
    // to `outputs`, outputSize() values each.
    void push(State& state, std::span<const float> frames, std::vector<float>& outputs) const;

private:
    struct Layer {
        enum class Kind { Conv, LeakyRelu, Floor, MaxPool } kind;
        std::size_t inChannels = 0, outChannels = 0, inWidth = 0, outWidth = 0;
        std::size_t kernelRows = 1, kernelColumns = 1, padLeft = 0;
        Eigen::MatrixXf weights;  // outChannels × (kernelRows · kernelColumns · inChannels)
        Eigen::VectorXf bias;
        float value = 0;  // LeakyRelu's slope, or the floor of Max
    };
    // Rows in, rows out: columns are (row, column) positions, each holding the channels.
    Eigen::MatrixXf apply(const Layer& layer, const Eigen::MatrixXf& rows) const;

    std::vector<Layer> m_layers;
    std::size_t m_inputWidth = 0, m_window = 0, m_hop = 1, m_outputSize = 0;
};

}  // namespace zelvo
