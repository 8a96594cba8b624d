// SPDX-License-Identifier: Apache-2.0
// The two networks' graphs, edited by the input (ops renamed, inputs rewired, attributes, shapes and
// weights changed, nodes dropped or swapped), and the input itself parsed as a file: the graph checks
// refuse or accept without crashing, and whatever they accept runs on a few blocks of sound without
// reading out of bounds.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "embedding/conv_chain.h"
#include "embedding/mel_front_end.h"
#include "embedding/onnx_file.h"

namespace {

using namespace zelvo;

// Each input is used twice: whole, as the bytes of a model file, and then as a script of edits to
// one of two real graphs. The models are loaded once and shared, so edits go to a copy and the
// originals stay as read. Both uses end in runMel or runEmbedding, which build the network from
// the graph and push sound or frames through it. A std::exception there counts as a refusal; what
// is left to find is an abort, a sanitizer report or any other crash.
const onnx::ModelProto& original(bool mel) {
    static const auto load = [](const char* name) {
        std::string failure;
        auto model = onnxfile::read(std::string(ZELVO_EMBEDDING_MODEL_DIR) + "/" + name, failure);
        if (!model) {
            std::abort();  // the build copies both files; without them there is nothing to fuzz
        }
        return *model;
    };
    static const onnx::ModelProto melModel = load("melspectrogram.onnx");
    static const onnx::ModelProto embeddingModel = load("embedding_model.onnx");
    return mel ? melModel : embeddingModel;
}

// Hands out the script byte by byte and gives 0 past the end, so an edit cut short still gets all
// its values. It only points at the fuzzer's data and must not outlive it.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    unsigned next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size, m_at = 0;
};

// Makes one change to the graph. Every index is taken modulo the current count, so any byte picks
// something that exists, and each count is tested for zero first.
void edit(onnx::GraphProto& graph, Bytes& bytes) {
    static const char* ops[] = {"Conv", "LeakyRelu", "Max", "MaxPool", "Reshape",
                                "Relu", "Clip",      "Log", "Constant"};
    // Four bytes are taken whatever the kind, so the next edit starts at a fixed place. The bytes
    // 11, 5, 2, 9 give kind 3, a 5, b 2 and value 9.
    const unsigned kind = bytes.next() % 8, a = bytes.next(), b = bytes.next(), value = bytes.next();
    const int nodes = graph.node_size(), initializers = graph.initializer_size();
    // Earlier deletions may have removed the last node, and the modulo below would then divide by
    // zero.
    if (nodes == 0) {
        return;
    }
    onnx::NodeProto& node = *graph.mutable_node(static_cast<int>(a % static_cast<unsigned>(nodes)));
    switch (kind) {
        case 0:
            node.set_op_type(ops[b % std::size(ops)]);
            break;
        case 1:
            if (node.input_size() > 0) {
                // The source may be the node itself or a later one, so this can make cycles and
                // inputs that are not yet computed.
                const auto& source = graph.node(static_cast<int>(value % static_cast<unsigned>(nodes)));
                node.set_input(static_cast<int>(b % static_cast<unsigned>(node.input_size())),
                               source.output_size() > 0 ? source.output(0) : std::string("none"));
            }
            break;
        case 2:
            for (auto& attribute : *node.mutable_attribute()) {
                // Every integer list of the node gets the change, at its own index. The cast makes
                // bytes from 128 up negative: 255 becomes -1.
                if (attribute.ints_size() > 0) {
                    attribute.set_ints(static_cast<int>(b % static_cast<unsigned>(attribute.ints_size())),
                                       static_cast<std::int8_t>(value));
                }
            }
            break;
        case 3:
            if (initializers > 0) {
                auto& tensor =
                    *graph.mutable_initializer(static_cast<int>(a % static_cast<unsigned>(initializers)));
                if (tensor.dims_size() > 0) {
                    // Small bytes give 0 to 7, so 10 gives 2. Large ones give a power of two: 188
                    // % 63 is 62, hence 2^62, the largest this can make, which still fits in
                    // int64. Products of such sizes can overflow.
                    tensor.set_dims(static_cast<int>(b % static_cast<unsigned>(tensor.dims_size())),
                                    value < 128 ? value % 8 : std::int64_t{1} << (value % 63));
                }
            }
            break;
        case 4:
            if (initializers > 0) {
                auto& tensor =
                    *graph.mutable_initializer(static_cast<int>(a % static_cast<unsigned>(initializers)));
                // Keeps value/255 of the weights and leaves the dims alone, so the two can
                // disagree: of 1000 bytes, 128 keeps 501 and 0 keeps none.
                tensor.mutable_raw_data()->resize(tensor.raw_data().size() * value / 255);
            }
            break;
        case 5:
            if (graph.input_size() > 0) {
                auto& shape = *graph.mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
                if (shape.dim_size() > 0) {
                    shape.mutable_dim(static_cast<int>(b % static_cast<unsigned>(shape.dim_size())))
                        ->set_dim_value(value);
                }
            }
            break;
        case 6:
            // Nodes that read the deleted node's output keep its name as an input.
            graph.mutable_node()->DeleteSubrange(static_cast<int>(a % static_cast<unsigned>(nodes)), 1);
            break;
        default:
            // The links stay the same but the order changes, so a node may now stand before the
            // one that feeds it.
            graph.mutable_node()->SwapElements(static_cast<int>(a % static_cast<unsigned>(nodes)),
                                               static_cast<int>(b % static_cast<unsigned>(nodes)));
            break;
    }
}

void runMel(const onnx::GraphProto& graph) {
    try {
        const MelFrontEnd front(graph);
        // The sizes come from the front end's constants, not from the edited graph.
        std::vector<float> samples(kMelBlockSamples), frames(kMelFramesPerBlock * kMelBands);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // A repeating ramp from -0.5 to just under 0.5.
            samples[i] = static_cast<float>(i % 97) / 97 - 0.5f;
        }
        front.block(samples, frames);
    } catch (const std::exception&) {
    }
}

void runEmbedding(const onnx::GraphProto& graph) {
    try {
        const ConvChain chain(graph);
        // One and a half windows of frames in two pieces, when that stays small.
        if (chain.window() * chain.inputWidth() <= (1u << 16)) {
            // Multiplying by the width last keeps whole frames: a window of 5 gives 7 frames,
            // pushed as 2 and then 5.
            std::vector<float> frames(chain.window() * 3 / 2 * chain.inputWidth()), outputs;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                frames[i] = static_cast<float>(i % 13) - 6;
            }
            // The state carries the first piece over to the second push, so the window is filled
            // across the two.
            auto state = chain.start();
            const std::size_t half = chain.window() / 2 * chain.inputWidth();
            chain.push(state, std::span<const float>(frames).first(half), outputs);
            chain.push(state, std::span<const float>(frames).subspan(half), outputs);
            // Outputs must come in whole vectors. The max avoids a modulo by zero when the output
            // size is 0.
            if (outputs.size() % std::max<std::size_t>(chain.outputSize(), 1) != 0) {
                std::abort();
            }
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string failure;
    if (const auto parsed =
            onnxfile::parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz", failure)) {
        // Nothing tells which network a parsed file is meant to be, so both are tried.
        runMel(parsed->graph());
        runEmbedding(parsed->graph());
    } else if (failure.empty()) {
        // A refused file must come with a reason.
        std::abort();
    }
    // Below, data[0] is read and size - 1 is computed, which would wrap for an empty input.
    if (size == 0) {
        return 0;
    }
    Bytes bytes(data + 1, size - 1);
    const bool mel = (data[0] & 1) != 0;
    onnx::GraphProto graph = original(mel).graph();
    // Sixteen edits use at most 64 bytes of script; any bytes after that have no effect on the
    // edited graph.
    for (int edits = 0; bytes.more() && edits < 16; ++edits) {
        edit(graph, bytes);
    }
    if (mel) {
        runMel(graph);
    } else {
        runEmbedding(graph);
    }
    return 0;
}
