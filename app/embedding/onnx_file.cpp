// SPDX-License-Identifier: Apache-2.0
#include "onnx_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zelvo::onnxfile {

namespace {

// Far above the two networks' 1–2 MB: a larger file is not one of them and is not read into memory.
constexpr std::uintmax_t maxFileBytes = 64u << 20;

// Formats a shape for error messages, such as [257,1,512]; in an expected shape, -1 marks a
// dimension that may have any size.
std::string shapeText(const std::vector<std::int64_t>& dims) {
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        text += (i ? "," : "") + std::to_string(dims[i]);
    }
    return text + "]";
}

}  // namespace

// Reports failure through the text and an empty result. The size is checked before the buffer is
// allocated, so an oversized file costs no memory.
std::optional<onnx::ModelProto> read(const std::filesystem::path& path, std::string& failure) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        failure = path.string() + ": " + error.message();
        return std::nullopt;
    }
    if (size > maxFileBytes) {
        failure = path.string() + ": " + std::to_string(size) + " bytes is too large for this network";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A file that became shorter after its size was taken fails here, because read() must deliver
    // the full count.
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        failure = path.string() + ": cannot be read";
        return std::nullopt;
    }
    return parse(bytes, path.string(), failure);
}

// Repeats the size limit because bytes can arrive here without passing through read(). It checks
// only that the message decodes and has a graph; whether the network is the expected one is left
// to those who use the graph.
std::optional<onnx::ModelProto> parse(const std::string& bytes, const std::string& name,
                                      std::string& failure) {
    onnx::ModelProto model;
    if (bytes.size() > maxFileBytes || !model.ParseFromString(bytes)) {
        failure = name + ": not an ONNX model (damaged or truncated)";
        return std::nullopt;
    }
    // Empty input decodes as an empty message, so it is this test that turns it away.
    if (!model.has_graph()) {
        failure = name + ": the ONNX model has no graph";
        return std::nullopt;
    }
    return model;
}

// Gathers constants from both places a graph may keep them: initializers and Constant nodes. Only
// pointers to the tensors are kept, so the graph must outlive this object and stay unchanged.
Constants::Constants(const onnx::GraphProto& graph) {
    for (const auto& tensor : graph.initializer()) {
        m_tensors.emplace_back(tensor.name(), &tensor);
    }
    for (const auto& node : graph.node()) {
        if (node.op_type() != "Constant" || node.output_size() != 1) {
            continue;
        }
        for (const auto& attribute : node.attribute()) {
            // Only the tensor form of a Constant is recorded. One that holds its number in another
            // attribute is not found later and is reported as missing or of the wrong kind.
            if (attribute.name() == "value" && attribute.has_t()) {
                m_tensors.emplace_back(node.output(0), &attribute.t());
            }
        }
    }
}

// Returns the first match in a linear search. Initializers were added first, so one of them wins
// over a Constant node of the same name.
const onnx::TensorProto* Constants::find(const std::string& name) const {
    const auto it = std::find_if(m_tensors.begin(), m_tensors.end(),
                                 [&](const auto& entry) { return entry.first == name; });
    return it == m_tensors.end() ? nullptr : it->second;
}

bool Constants::has(const std::string& name) const {
    return find(name) != nullptr;
}

// Copies a float tensor out after checking its type, its shape and its amount of data, in that
// order. A negative entry in dims accepts any size, so {-1, 1, 512} matches [257, 1, 512] and
// yields 131584 values.
Tensor Constants::floats(const std::string& name, const std::vector<std::int64_t>& dims) const {
    const onnx::TensorProto* tensor = find(name);
    if (!tensor) {
        throw std::runtime_error("the weights '" + name + "' are missing");
    }
    // A location other than DEFAULT means that the values lie outside the model file, where they
    // are not looked up.
    if (tensor->data_type() != onnx::TensorProto::FLOAT ||
        tensor->data_location() != onnx::TensorProto::DEFAULT) {
        throw std::runtime_error("the weights '" + name + "' are not stored as floats in the file");
    }
    Tensor result;
    result.dims.assign(tensor->dims().begin(), tensor->dims().end());
    bool matches = result.dims.size() == dims.size();
    std::size_t count = 1;
    for (std::size_t i = 0; matches && i < dims.size(); ++i) {
        matches = result.dims[i] >= 0 && (dims[i] < 0 || result.dims[i] == dims[i]);
        // No more values than the largest file read holds: the product can neither wrap nor exhaust memory.
        const auto size = static_cast<std::size_t>(std::max<std::int64_t>(result.dims[i], 0));
        // Dividing the limit instead of multiplying the counts keeps the test itself from
        // overflowing. The limit is 64 MiB / 4 = 16777216 values; a size of 0 is let through
        // before it could become a divisor.
        matches = matches && (size == 0 || count <= maxFileBytes / sizeof(float) / size);
        count *= size;
    }
    if (!matches) {
        throw std::runtime_error("the weights '" + name + "' have the shape " + shapeText(result.dims) +
                                 ", not " + shapeText(dims));
    }
    // A tensor carries its values either as raw bytes or as a typed list. Whichever is used must
    // hold exactly the number the shape claims, so the copy cannot run past its end.
    if (tensor->has_raw_data()) {
        if (tensor->raw_data().size() != count * sizeof(float)) {
            throw std::runtime_error("the weights '" + name + "' hold " +
                                     std::to_string(tensor->raw_data().size()) + " bytes, not " +
                                     std::to_string(count * sizeof(float)));
        }
        result.values.resize(count);
        std::memcpy(result.values.data(), tensor->raw_data().data(), count * sizeof(float));  // little-endian
    } else if (static_cast<std::size_t>(tensor->float_data_size()) == count) {
        result.values.assign(tensor->float_data().begin(), tensor->float_data().end());
    } else {
        throw std::runtime_error("the weights '" + name + "' hold " +
                                 std::to_string(tensor->float_data_size()) + " values, not " +
                                 std::to_string(count));
    }
    return result;
}

// Asks floats() for a shape of ones with the tensor's own rank, so [], [1] and [1,1] are accepted
// and [2] is refused. An unknown name gets rank 0 here and is then reported by floats() as
// missing.
float Constants::scalar(const std::string& name) const {
    const onnx::TensorProto* tensor = find(name);
    std::vector<std::int64_t> dims(tensor ? tensor->dims_size() : 0, 1);
    const Tensor value = floats(name, dims);
    if (value.values.size() != 1) {
        throw std::runtime_error("'" + name + "' is not a single value");
    }
    return value.values[0];
}

// Accepts a rank of 0 or 1; a rank of 0 counts as a list of one, so an axis stored as a bare 1 or
// as [1] gives the same {1}.
std::vector<std::int64_t> Constants::integers(const std::string& name) const {
    const onnx::TensorProto* tensor = find(name);
    if (!tensor || tensor->data_type() != onnx::TensorProto::INT64 || tensor->dims_size() > 1) {
        throw std::runtime_error("'" + name + "' is not a list of integers");
    }
    const std::size_t count =
        tensor->dims_size() == 0 ? 1 : static_cast<std::size_t>(std::max<std::int64_t>(tensor->dims(0), 0));
    // The stored values are counted before anything is allocated for the claimed number.
    const std::size_t stored = tensor->has_raw_data() ? tensor->raw_data().size() / sizeof(std::int64_t)
                                                      : static_cast<std::size_t>(tensor->int64_data_size());
    // The division above rounds down, so 12 raw bytes would count as one integer; the remainder of
    // 4 exposes the incomplete second one.
    const bool whole = !tensor->has_raw_data() || tensor->raw_data().size() % sizeof(std::int64_t) == 0;
    if (whole && stored == count) {
        std::vector<std::int64_t> values(count);
        if (tensor->has_raw_data()) {
            std::memcpy(values.data(), tensor->raw_data().data(), count * sizeof(std::int64_t));
        } else {
            std::copy(tensor->int64_data().begin(), tensor->int64_data().end(), values.begin());
        }
        return values;
    }
    throw std::runtime_error("'" + name + "' holds the wrong number of integers");
}

namespace {

const onnx::AttributeProto* attribute(const onnx::NodeProto& node, const std::string& name) {
    for (const auto& a : node.attribute()) {
        if (a.name() == name) {
            return &a;
        }
    }
    return nullptr;
}

std::runtime_error wrongType(const onnx::NodeProto& node, const std::string& name) {
    return std::runtime_error("the attribute " + name + " of " + node.op_type() + " '" + node.name() +
                              "' has an unexpected type");
}

}  // namespace

// An absent attribute and an empty list look the same to the caller, which must decide what
// absence means. A wrong type throws, so it is not mistaken for absence.
std::vector<std::int64_t> intsAttribute(const onnx::NodeProto& node, const std::string& name) {
    const auto* a = attribute(node, name);
    if (!a) {
        return {};
    }
    if (a->type() != onnx::AttributeProto::INTS) {
        throw wrongType(node, name);
    }
    return {a->ints().begin(), a->ints().end()};
}

// Unlike the list version, absence stays visible as nullopt, so a caller can supply a default with
// value_or or let a comparison with the required value fail.
std::optional<std::int64_t> intAttribute(const onnx::NodeProto& node, const std::string& name) {
    const auto* a = attribute(node, name);
    if (!a) {
        return std::nullopt;
    }
    if (a->type() != onnx::AttributeProto::INT) {
        throw wrongType(node, name);
    }
    return a->i();
}

std::optional<float> floatAttribute(const onnx::NodeProto& node, const std::string& name) {
    const auto* a = attribute(node, name);
    if (!a) {
        return std::nullopt;
    }
    if (a->type() != onnx::AttributeProto::FLOAT) {
        throw wrongType(node, name);
    }
    return a->f();
}

// Refuses attributes the caller does not interpret, since ignoring one could change the result
// unnoticed. It does not require the known ones to be present.
void onlyAttributes(const onnx::NodeProto& node, std::initializer_list<const char*> known) {
    for (const auto& a : node.attribute()) {
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return a.name() == k; })) {
            throw std::runtime_error(node.op_type() + " '" + node.name() +
                                     "' has the unsupported attribute " + a.name());
        }
    }
}

std::vector<std::int64_t> valueDims(const onnx::ValueInfoProto& value) {
    std::vector<std::int64_t> dims;
    for (const auto& dim : value.type().tensor_type().shape().dim()) {
        // A dimension without a fixed number, such as a named batch size, becomes -1, the same
        // mark floats() takes for any size.
        dims.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
    }
    return dims;
}

}  // namespace zelvo::onnxfile
