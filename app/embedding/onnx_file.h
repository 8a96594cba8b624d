// SPDX-License-Identifier: Apache-2.0
#pragma once

// Reading a network's ONNX file: the graph and its float weights, every shape checked, so that a
// damaged or different file gives a one-line reason instead of a wrong answer or a crash.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

namespace zelvo::onnxfile {

// The model in `path`; nothing and the reason (naming the file) when it cannot be read or parsed.
std::optional<onnx::ModelProto> read(const std::filesystem::path& path, std::string& failure);
// The model in `bytes`, read from `name`; nothing and the reason when it does not parse or has no graph.
std::optional<onnx::ModelProto> parse(const std::string& bytes, const std::string& name,
                                      std::string& failure);

// A float tensor: its dimensions and values in row-major order.
struct Tensor {
    std::vector<std::int64_t> dims;
    std::vector<float> values;
};

// The graph's constant values (initializers and Constant nodes' outputs) by name.
class Constants {
public:
    explicit Constants(const onnx::GraphProto& graph);

    bool has(const std::string& name) const;
    // The float tensor `name` with exactly `dims` (-1 matches any size); throws std::runtime_error.
    Tensor floats(const std::string& name, const std::vector<std::int64_t>& dims) const;
    // The single float value `name`; throws std::runtime_error.
    float scalar(const std::string& name) const;
    // The 64-bit integers of `name`; throws std::runtime_error.
    std::vector<std::int64_t> integers(const std::string& name) const;

private:
    const onnx::TensorProto* find(const std::string& name) const;
    std::vector<std::pair<std::string, const onnx::TensorProto*>> m_tensors;
};

// A node's attribute as integers (empty when absent), an integer, a float, or "absent";
// throw std::runtime_error when the attribute has another type.
std::vector<std::int64_t> intsAttribute(const onnx::NodeProto& node, const std::string& name);
std::optional<std::int64_t> intAttribute(const onnx::NodeProto& node, const std::string& name);
std::optional<float> floatAttribute(const onnx::NodeProto& node, const std::string& name);
// Throws unless every attribute of `node` is one of `known`: an unknown one may change the result.
void onlyAttributes(const onnx::NodeProto& node, std::initializer_list<const char*> known);

// The fixed dimensions of a graph input or output (-1 for a symbolic one).
std::vector<std::int64_t> valueDims(const onnx::ValueInfoProto& value);

}  // namespace zelvo::onnxfile
