// SPDX-License-Identifier: Apache-2.0
#include "conv_chain.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zelvo {

namespace {

using onnxfile::Constants;

// Turns an ONNX graph that is one straight chain of layers into a form that runs on a stream of
// frames. The constructor checks node after node, throws on whatever it does not support and lays
// out the weights for matrix products. push then takes new frames through the layers, with apply
// computing convolutions and poolings, while a State from start() keeps the rows a layer still
// needs, so earlier frames are not computed again. Activations are matrices with one row per
// channel and one column per position, the columns of a time row side by side.
[[noreturn]] void differs(const std::string& what) {
    throw std::runtime_error("the embedding network differs from the expected one: " + what);
}

std::string describe(const onnx::NodeProto& node) {
    return node.op_type() + " '" + node.name() + "'";
}

// True for an empty list, so an attribute that is left out passes as its default.
bool allEqual(const std::vector<std::int64_t>& values, std::int64_t value) {
    return std::all_of(values.begin(), values.end(), [&](std::int64_t v) { return v == value; });
}

// With any other auto_pad the padding would be derived from the sizes, and the pads read from the
// node would not be the ones that apply.
void plainPadding(const onnx::NodeProto& node) {
    const auto autoPad = std::find_if(node.attribute().begin(), node.attribute().end(),
                                      [](const auto& a) { return a.name() == "auto_pad"; });
    if (autoPad != node.attribute().end() && autoPad->s() != "NOTSET") {
        differs(describe(node) + " pads automatically");
    }
}

}  // namespace

ConvChain::ConvChain(const onnx::GraphProto& graph) {
    // Three nodes are the least possible: the opening Reshape, one layer and the closing Reshape.
    if (graph.input_size() != 1 || graph.output_size() != 1 || graph.node_size() < 3) {
        differs("it is not one input, a chain of layers and one output");
    }
    const Constants constants(graph);
    // [batch, frames, bands, 1], reshaped to [batch, 1, frames, bands]: the same values in the same order.
    const auto inputDims = onnxfile::valueDims(graph.input(0));
    if (inputDims.size() != 4 || inputDims[1] <= 0 || inputDims[1] > 4096 || inputDims[2] <= 0 ||
        inputDims[2] > 4096 || inputDims[3] != 1) {
        differs("its input is not [batch, frames, bands, 1]");
    }
    // channels, rows and width follow the shape of one window through the chain. Each layer is
    // checked against them, and rows and width must both have come down to 1 at the end.
    std::size_t channels = 1;
    auto rows = static_cast<std::size_t>(inputDims[1]);
    auto width = static_cast<std::size_t>(inputDims[2]);
    m_window = rows;
    m_inputWidth = width;

    const auto& nodes = graph.node();
    const auto& first = nodes[0];
    if (first.op_type() != "Reshape" || first.input_size() != 2 || first.input(0) != graph.input(0).name() ||
        constants.integers(first.input(1)) != std::vector<std::int64_t>{-1, 1, inputDims[1], inputDims[2]}) {
        differs("it does not begin by reading the frames as one channel");
    }
    std::string current = first.output_size() == 1 ? first.output(0) : std::string();

    // Leaves out the first and last nodes, the two Reshapes, which are checked on their own.
    for (int i = 1; i + 1 < nodes.size(); ++i) {
        const auto& node = nodes[i];
        if (!node.domain().empty() || node.output_size() != 1 || node.input_size() < 1) {
            differs(describe(node) + " is not a layer of the chain");
        }
        // The order of Max's inputs does not matter, so the constant may come first; the chain
        // then arrives at input 1.
        const bool floorFirst = node.op_type() == "Max" && node.input_size() == 2 && node.input(1) == current;
        if (node.input(floorFirst ? 1 : 0) != current) {
            differs(describe(node) + " does not follow the layer before it");
        }
        Layer layer;
        // Taken before the node is read, because the branches below change channels and width.
        layer.inChannels = channels;
        layer.inWidth = width;
        if (node.op_type() == "Conv") {
            onnxfile::onlyAttributes(node,
                                     {"dilations", "strides", "kernel_shape", "pads", "group", "auto_pad"});
            plainPadding(node);
            if (node.input_size() != 2 && node.input_size() != 3) {
                differs(describe(node) + " has " + std::to_string(node.input_size()) + " inputs");
            }
            // ONNX orders convolution weights as output channel, input channel, kernel row, kernel
            // column.
            const auto weights =
                constants.floats(node.input(1), {-1, static_cast<std::int64_t>(channels), -1, -1});
            layer.kind = Layer::Kind::Conv;
            layer.outChannels = static_cast<std::size_t>(weights.dims[0]);
            layer.kernelRows = static_cast<std::size_t>(weights.dims[2]);
            layer.kernelColumns = static_cast<std::size_t>(weights.dims[3]);
            const auto kernel = onnxfile::intsAttribute(node, "kernel_shape");
            const auto pads = onnxfile::intsAttribute(node, "pads");
            const auto strides = onnxfile::intsAttribute(node, "strides");
            const auto dilations = onnxfile::intsAttribute(node, "dilations");
            if ((!kernel.empty() && kernel != std::vector<std::int64_t>{weights.dims[2], weights.dims[3]}) ||
                !allEqual(strides, 1) || !allEqual(dilations, 1) ||
                onnxfile::intAttribute(node, "group").value_or(1) != 1) {
                differs(describe(node) + " is not a plain convolution");
            }
            // ONNX orders the pads as top, left, bottom, right. Only the width may be padded: rows
            // added at the edges of each window would have no counterpart in a continuous stream.
            // A pad narrower than the kernel leaves at least one real column under it at each
            // position.
            if (!pads.empty() && (pads.size() != 4 || pads[0] != 0 || pads[2] != 0 || pads[1] < 0 ||
                                  pads[3] < 0 || pads[1] >= weights.dims[3] || pads[3] >= weights.dims[3])) {
                differs(describe(node) + " pads along time");
            }
            layer.padLeft = pads.empty() ? 0 : static_cast<std::size_t>(pads[1]);
            const std::size_t padRight = pads.empty() ? 0 : static_cast<std::size_t>(pads[3]);
            // These bounds also keep the unsigned subtractions below from wrapping.
            if (layer.kernelRows == 0 || layer.kernelColumns == 0 || layer.kernelRows > rows ||
                layer.kernelColumns > width + layer.padLeft + padRight) {
                differs(describe(node) + " is larger than what it convolves");
            }
            // For example, width 32 with one column of padding on each side and a kernel 3 wide
            // stays 32.
            layer.outWidth = width + layer.padLeft + padRight - layer.kernelColumns + 1;
            // A kernel of 3 rows turns 76 rows into 74.
            rows -= layer.kernelRows - 1;
            const std::size_t depth = layer.kernelRows * layer.kernelColumns * channels;
            layer.weights.resize(static_cast<Eigen::Index>(layer.outChannels),
                                 static_cast<Eigen::Index>(depth));
            // Reorders the weights so that all channels of one kernel position lie side by side,
            // as apply stacks its inputs; the two must change together. With 2 input channels and
            // a 1 by 3 kernel, output 0's weight for channel 1 at column 0 moves from index 3 to
            // matrix column 1.
            for (std::size_t o = 0; o < layer.outChannels; ++o) {
                for (std::size_t c = 0; c < channels; ++c) {
                    for (std::size_t y = 0; y < layer.kernelRows; ++y) {
                        for (std::size_t x = 0; x < layer.kernelColumns; ++x) {
                            layer.weights(o, (y * layer.kernelColumns + x) * channels + c) =
                                weights.values[((o * channels + c) * layer.kernelRows + y) *
                                                   layer.kernelColumns +
                                               x];
                        }
                    }
                }
            }
            // The bias is an optional third input; without it, zeros let apply add one in every
            // case.
            layer.bias = Eigen::VectorXf::Zero(static_cast<Eigen::Index>(layer.outChannels));
            if (node.input_size() == 3) {
                const auto bias =
                    constants.floats(node.input(2), {static_cast<std::int64_t>(layer.outChannels)});
                layer.bias = Eigen::Map<const Eigen::VectorXf>(bias.values.data(), bias.values.size());
            }
            channels = layer.outChannels;
            width = layer.outWidth;
        } else if (node.op_type() == "LeakyRelu") {
            onnxfile::onlyAttributes(node, {"alpha"});
            if (node.input_size() != 1) {
                differs(describe(node) + " has more than one input");
            }
            layer.kind = Layer::Kind::LeakyRelu;
            // 0.01 is the default ONNX gives for alpha.
            layer.value = onnxfile::floatAttribute(node, "alpha").value_or(0.01f);
        } else if (node.op_type() == "Max") {
            if (node.input_size() != 2 || !constants.has(node.input(floorFirst ? 0 : 1))) {
                differs(describe(node) + " is not the maximum with a constant");
            }
            onnxfile::onlyAttributes(node, {});
            layer.kind = Layer::Kind::Floor;
            layer.value = constants.scalar(node.input(floorFirst ? 0 : 1));
        } else if (node.op_type() == "MaxPool") {
            onnxfile::onlyAttributes(node, {"kernel_shape", "strides", "pads", "auto_pad"});
            plainPadding(node);
            const auto kernel = onnxfile::intsAttribute(node, "kernel_shape");
            // With a step equal to the kernel, no two pooled blocks share a row, so push can drop
            // a block's rows once it is pooled.
            if (kernel.size() != 2 || onnxfile::intsAttribute(node, "strides") != kernel || kernel[0] < 1 ||
                kernel[1] < 1 || !allEqual(onnxfile::intsAttribute(node, "pads"), 0) ||
                static_cast<std::size_t>(kernel[0]) > rows || static_cast<std::size_t>(kernel[1]) > width) {
                differs(describe(node) + " is not a pooling that steps by its own size");
            }
            layer.kind = Layer::Kind::MaxPool;
            layer.kernelRows = static_cast<std::size_t>(kernel[0]);
            layer.kernelColumns = static_cast<std::size_t>(kernel[1]);
            // Columns that do not fill a block are dropped: width 5 pooled by 2 gives 2.
            layer.outWidth = width / layer.kernelColumns;
            rows /= layer.kernelRows;
            // Each pooling multiplies the input frames needed for one more output row: two
            // poolings by 2 rows make it 4 times as many.
            m_hop *= layer.kernelRows;
            width = layer.outWidth;
        } else {
            differs("it has the unsupported op " + describe(node));
        }
        // Sets the output shape for every kind of layer; the activations leave both values as they
        // came in.
        layer.outChannels = channels;
        layer.outWidth = width;
        m_layers.push_back(std::move(layer));
        current = node.output(0);
    }

    const auto& last = nodes[nodes.size() - 1];
    const auto outputDims = onnxfile::valueDims(graph.output(0));
    // One row and one column left over means that a window yields a single vector, with one value
    // per channel. The closing Reshape may then only rearrange it.
    if (rows != 1 || width != 1 || last.op_type() != "Reshape" || last.input_size() != 2 ||
        last.input(0) != current || last.output_size() != 1 || last.output(0) != graph.output(0).name() ||
        constants.integers(last.input(1)) !=
            std::vector<std::int64_t>{-1, 1, 1, static_cast<std::int64_t>(channels)} ||
        outputDims.size() != 4 || outputDims[3] != static_cast<std::int64_t>(channels)) {
        differs("it does not end in one vector per window");
    }
    m_outputSize = channels;
}

// Makes one entry per layer, though activations never use theirs, so that push can index both
// lists alike. The entries have no columns yet but already the right number of rows, which joining
// them to new input requires.
ConvChain::State ConvChain::start() const {
    State state;
    for (const auto& layer : m_layers) {
        state.pending.emplace_back(static_cast<Eigen::Index>(layer.inChannels), 0);
    }
    return state;
}

// Expects whole time rows, with position x of row t in column t * inWidth + x. Any kind other than
// Conv is pooled, so push handles the activations itself.
Eigen::MatrixXf ConvChain::apply(const Layer& layer, const Eigen::MatrixXf& in) const {
    const auto inWidth = static_cast<Eigen::Index>(layer.inWidth);
    const auto outWidth = static_cast<Eigen::Index>(layer.outWidth);
    const Eigen::Index rows = in.cols() / inWidth;
    const auto channels = static_cast<Eigen::Index>(layer.inChannels);
    const auto kernelRows = static_cast<Eigen::Index>(layer.kernelRows);
    const auto kernelColumns = static_cast<Eigen::Index>(layer.kernelColumns);
    if (layer.kind == Layer::Kind::Conv) {
        // Would be zero or less with fewer rows than the kernel; push calls only when there are
        // enough.
        const Eigen::Index outRows = rows - kernelRows + 1;
        const auto padLeft = static_cast<Eigen::Index>(layer.padLeft);
        // Each output position's inputs stacked in one column, so the layer is one matrix product.
        Eigen::MatrixXf stacked = Eigen::MatrixXf::Zero(layer.weights.cols(), outRows * outWidth);
        for (Eigen::Index t = 0; t < outRows; ++t) {
            for (Eigen::Index x = 0; x < outWidth; ++x) {
                for (Eigen::Index ky = 0; ky < kernelRows; ++ky) {
                    for (Eigen::Index kx = 0; kx < kernelColumns; ++kx) {
                        // A column outside the input is padding and keeps the zeros stacked was
                        // filled with. With padLeft 1, x = 0 and kx = 0 give -1, which is skipped.
                        const Eigen::Index source = x + kx - padLeft;
                        if (source >= 0 && source < inWidth) {
                            stacked.col(t * outWidth + x)
                                .segment((ky * kernelColumns + kx) * channels, channels) =
                                in.col((t + ky) * inWidth + source);
                        }
                    }
                }
            }
        }
        Eigen::MatrixXf out = layer.weights * stacked;
        out.colwise() += layer.bias;
        return out;
    }
    // Rows beyond the last whole block are left out here; push holds them back for the next call.
    const Eigen::Index outRows = rows / kernelRows;
    Eigen::MatrixXf out(channels, outRows * outWidth);
    for (Eigen::Index t = 0; t < outRows; ++t) {
        for (Eigen::Index x = 0; x < outWidth; ++x) {
            auto target = out.col(t * outWidth + x);
            // Starts from a value of the block itself, because starting from zero would give a
            // wrong maximum where all values are negative.
            target = in.col(t * kernelRows * inWidth + x * kernelColumns);
            for (Eigen::Index ky = 0; ky < kernelRows; ++ky) {
                for (Eigen::Index kx = 0; kx < kernelColumns; ++kx) {
                    target =
                        target.cwiseMax(in.col((t * kernelRows + ky) * inWidth + x * kernelColumns + kx));
                }
            }
        }
    }
    return out;
}

// Appends zero or more vectors of m_outputSize values, depending on how many rows get through the
// chain. All that changes between calls is in state, so each stream needs its own, with its frames
// pushed in order.
void ConvChain::push(State& state, std::span<const float> frames, std::vector<float>& outputs) const {
    // Only the number of layers is compared, so a state from another network with as many layers
    // passes this check.
    if (frames.size() % m_inputWidth != 0 || state.pending.size() != m_layers.size()) {
        throw std::invalid_argument("ConvChain::push: not whole frames, or another network's state");
    }
    // The single input channel makes a matrix of one row, in which each band of each frame is a
    // column.
    Eigen::MatrixXf current =
        Eigen::Map<const Eigen::MatrixXf>(frames.data(), 1, static_cast<Eigen::Index>(frames.size()));
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        const Layer& layer = m_layers[i];
        if (layer.kind == Layer::Kind::LeakyRelu) {
            const float slope = layer.value;
            // From 0 to 1 the larger of x and x * slope is the right one: with 0.2, -1 gives -0.2
            // and 1 stays 1. With a slope of 2, -1 should give -2 but the maximum would be -1,
            // hence the other branch.
            if (slope >= 0 && slope <= 1) {
                current = current.cwiseMax(current * slope);  // the same values, in vector instructions
            } else {
                current = current.unaryExpr([slope](float x) { return x < 0 ? x * slope : x; });
            }
            continue;
        }
        if (layer.kind == Layer::Kind::Floor) {
            current = current.cwiseMax(layer.value);
            continue;
        }
        Eigen::MatrixXf& pending = state.pending[i];
        Eigen::MatrixXf rows(pending.rows(), pending.cols() + current.cols());
        // The kept rows are older, so they go in front of the new ones.
        rows << pending, current;
        const auto inWidth = static_cast<Eigen::Index>(layer.inWidth);
        const Eigen::Index count = rows.cols() / inWidth;
        const auto kernelRows = static_cast<Eigen::Index>(layer.kernelRows);
        // A convolution keeps the rows its next output shares; a pooling the rows of an unfinished step.
        const Eigen::Index used = layer.kind == Layer::Kind::Conv
                                      ? std::max<Eigen::Index>(count - kernelRows + 1, 0)
                                      : count / kernelRows * kernelRows;
        // For a convolution used is the number of output rows, for a pooling the number of input
        // rows consumed. A convolution with 3 kernel rows, 2 kept and 1 new has count 3, used 1
        // and kept 2; a pooling by 2 rows with 3 at hand uses 2 and keeps 1.
        const Eigen::Index kept =
            layer.kind == Layer::Kind::Conv ? std::min(count, kernelRows - 1) : count - used;
        // Too few rows for any output: all are kept and the call ends, since the later layers get
        // nothing new. The layers before have already updated their own rows, so the next push
        // carries on from here.
        if (used == 0) {
            pending = std::move(rows);
            return;
        }
        current = apply(layer, rows);
        pending = rows.rightCols(kept * inWidth);
    }
    // The width is 1 by now and Eigen stores columns one after another, so the data is already
    // vector after vector, oldest first.
    outputs.insert(outputs.end(), current.data(), current.data() + current.size());
}

}  // namespace zelvo
