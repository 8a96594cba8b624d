// SPDX-License-Identifier: Apache-2.0
#include "simulated_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/unique_fd.h"

namespace zelvo::tolvane {

using Json = nlohmann::ordered_json;

namespace {

// Plays paired devices from a JSON file. The text is read with a size limit, parsed and checked as
// a whole, and then each device becomes an object that holds a JSON pointer into one shared
// document. Reads look the value up at the time of the call, so a mode set through one object is
// seen by the others. A setter changes the document and writes it back to the file. The object
// methods rely on the shapes CheckDocument has verified, so it must run before any object is made.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr int kMaxDepth = 32;

// Throws in every case, so code after a failed check can rely on the shape that was tested.
[[noreturn]] void Malformed(const std::string& where, const std::string& problem) {
    throw SourceUnavailable(where + ": " + problem);
}

// A "throws" key marks a member whose reading fails with that text, whatever other keys the object
// has.
bool IsThrowing(const Json& value) {
    return value.is_object() && value.contains("throws");
}

// Declared ahead because CheckObject and CheckMember call each other, once per nested object.
void CheckObject(const Json& node, const std::string& where, int depth);

// Checks only the kind of value. A number such as -5 or 2.5 passes here and fails later, when it
// is read as an unsigned value.
void CheckMember(const Json& value, const std::string& where, int depth) {
    if (value.is_boolean() || value.is_number() || value.is_null()) {
        return;
    }
    if (value.is_string()) {
        // "ok" marks a setter that succeeds; setUChar recognises a setter by its value being a
        // text.
        if (value.get_ref<const std::string&>() != "ok") {
            Malformed(where, "a text member must be \"ok\"");
        }
        return;
    }
    // Must come before the general object case, because a throwing member has no need of a
    // "class".
    if (IsThrowing(value)) {
        if (!value["throws"].is_string()) {
            Malformed(where, "\"throws\" must be a text");
        }
        return;
    }
    if (value.is_object()) {
        if (!value.contains("class") || !value["class"].is_string()) {
            Malformed(where, "an object member needs a \"class\" text");
        }
        CheckObject(value, where, depth + 1);
        return;
    }
    Malformed(where, "a member must be a boolean, number, null, object, \"ok\" or {\"throws\": text}");
}

void CheckObject(const Json& node, const std::string& where, int depth) {
    // A device is at depth 0 and each object member one deeper, so depth 32 is accepted and 33
    // refused.
    if (depth > kMaxDepth) {
        Malformed(where, "objects are nested too deeply");
    }
    if (node.contains("methods")) {
        const Json& methods = node["methods"];
        if (!methods.is_array()) {
            Malformed(where + ".methods", "must be a list of texts");
        }
        for (const Json& method : methods) {
            if (!method.is_string()) {
                Malformed(where + ".methods", "must be a list of texts");
            }
        }
    }
    // Both "methods" and "members" are optional; an object without members simply answers nothing.
    if (!node.contains("members")) {
        return;
    }
    const Json& members = node["members"];
    if (!members.is_object()) {
        Malformed(where + ".members", "must be an object");
    }
    for (auto it = members.begin(); it != members.end(); ++it) {
        CheckMember(it.value(), where + ".members." + it.key(), depth);
    }
}

// Writing the file back walks every value recursively: keep the whole tree shallow.
void CheckNesting(const Json& value, int depth) {
    // The limit is 72. Each object takes two JSON levels, itself and its "members", so an object
    // at depth 32 lies at level 66 and its deepest checked content still fits. Unknown keys, which
    // CheckObject does not look into, are bounded here too.
    if (depth > 2 * kMaxDepth + 8) {
        Malformed("file", "values are nested too deeply");
    }
    if (value.is_structured()) {
        for (const Json& child : value) {
            CheckNesting(child, depth + 1);
        }
    }
}

void CheckDocument(const Json& doc) {
    // Runs first and covers the whole tree, including parts that the checks below skip.
    CheckNesting(doc, 0);
    if (!doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) {
        Malformed("top level", "expected an object with a \"devices\" list");
    }
    std::size_t index = 0;
    for (const Json& device : doc["devices"]) {
        const std::string where = "devices[" + std::to_string(index++) + "]";
        if (!device.is_object()) {
            Malformed(where, "a device must be an object");
        }
        for (const char* key : {"name", "address"}) {
            // Null and a missing key mean the same: the device has no such text.
            if (device.contains(key) && !device[key].is_string() && !device[key].is_null()) {
                Malformed(where + "." + key, "must be a text or null");
            }
        }
        if (device.contains("connected") && !device["connected"].is_boolean()) {
            Malformed(where + ".connected", "must be a boolean");
        }
        // A device needs no "class", unlike an object member; className has a default for it.
        CheckObject(device, where, 0);
    }
}

std::string ErrnoText() {
    return std::strerror(errno);
}

// Writes text to path atomically. A symbolic link at path stays: the file it leads to is replaced,
// and keeps its permissions (a new file is private).
void WriteAtomically(const std::string& path, const std::string& text) {
    std::string target = path;
    // With a null buffer realpath allocates the result, which must be freed. It fails when the
    // file does not exist yet, and then path is used as given.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat original {};
    // The mask drops the file type bits and keeps the permissions, so a 0640 file stays 0640.
    const mode_t mode = ::stat(target.c_str(), &original) == 0 ? original.st_mode & 07777 : 0600;
    if (auto failure = writeFileAtomically(target, text, mode)) {
        // A PlatformError, not SourceUnavailable, because saving happens inside a setter and its
        // callers catch that type.
        throw PlatformError("could not save " + path + ": " + std::strerror(failure->error));
    }
}

}  // namespace

// Held by shared_ptr in every object made from it, so it lives as long as the last device or peer.
struct SimulatedDocument {
    Json doc;
    std::string path;  // empty: never written back

    void save() const {
        if (!path.empty()) {
            WriteAtomically(path, doc.dump(2) + "\n");
        }
    }
};

namespace {

// Derives virtually from Object so that SimulatedDevice, which also gets it through Device, has a
// single Object base.
class SimulatedObject : public virtual Object {
public:
    SimulatedObject(std::shared_ptr<SimulatedDocument> document, Json::json_pointer node,
                    std::size_t deviceIndex)
        : m_document(std::move(document)), m_node(std::move(node)), m_deviceIndex(deviceIndex) {}

    bool responds(const std::string& member) const override {
        const Json& self = node();
        // True also for members that are null or declared to throw; those show themselves only
        // when read.
        return self.contains("members") && self["members"].contains(member);
    }

    bool boolValue(const std::string& member) override {
        const Json& value = readable(member);
        if (!value.is_boolean()) {
            throw PlatformError(member + " is not a boolean");
        }
        return value.get<bool>();
    }

    std::uint8_t ucharValue(const std::string& member) override {
        // 255 is the largest value accepted; 256 throws and is not cut to 0.
        return static_cast<std::uint8_t>(unsignedValue(member, UINT8_MAX, "unsigned 8-bit"));
    }

    std::uint32_t uintValue(const std::string& member) override {
        return static_cast<std::uint32_t>(unsignedValue(member, UINT32_MAX, "unsigned 32-bit"));
    }

    ObjectRef objectValue(const std::string& member) override {
        const Json& value = readable(member);
        if (value.is_null()) {
            return nullptr;
        }
        if (!value.is_object()) {
            throw PlatformError(member + " is not an object");
        }
        // Each call makes a new view of the same node. It keeps the device index, so a setter
        // called on a peer still updates the whole device.
        return std::make_shared<SimulatedObject>(m_document, m_node / "members" / member, m_deviceIndex);
    }

    // Requires the setter to be present and not declared to throw; otherwise nothing is changed.
    // The setter's name does not affect what is set.
    void setUChar(const std::string& setter, std::uint8_t value) override {
        const Json& member = readable(setter);
        if (!member.is_string()) {
            throw PlatformError(setter + " is not a setter");
        }
        Json& device = m_document->doc["devices"][m_deviceIndex];
        // A full copy, since the new mode may land in several nested objects and a failed save has
        // to undo all of them.
        const Json before = device;
        SetModeEverywhere(device, value);
        try {
            m_document->save();
        } catch (const PlatformError&) {
            // Puts memory back in line with the file, so that a setter reported as failed leaves
            // the old mode readable.
            device = before;
            throw;
        }
    }

    std::string className() const override {
        const Json& self = node();
        if (self.contains("class") && self["class"].is_string()) {
            return self["class"].get<std::string>();
        }
        return "SimulatedDevice";
    }

    std::vector<std::string> declaredMethods() const override {
        const Json& self = node();
        std::vector<std::string> names;
        // A "methods" list wins even when it is empty. Without one the member names serve, in file
        // order because ordered_json keeps it.
        if (self.contains("methods")) {
            for (const Json& method : self["methods"]) {
                names.push_back(method.get<std::string>());
            }
        } else if (self.contains("members")) {
            for (auto it = self["members"].begin(); it != self["members"].end(); ++it) {
                names.push_back(it.key());
            }
        }
        return names;
    }

protected:
    // Looked up on each call instead of keeping a reference, since setUChar may assign the whole
    // device anew and its old nodes would be gone. The path stays valid because devices and
    // members are not removed.
    const Json& node() const { return m_document->doc[m_node]; }

private:
    // The member's value, or PlatformError with its reason when it is declared to throw.
    const Json& readable(const std::string& member) const {
        const Json& self = node();
        // The const operator[] below requires the key to exist, so it is tested first.
        if (!self.contains("members") || !self["members"].contains(member)) {
            throw PlatformError("does not answer " + member);
        }
        const Json& value = self["members"][member];
        if (IsThrowing(value)) {
            throw PlatformError(value["throws"].get<std::string>());
        }
        return value;
    }

    std::uint64_t unsignedValue(const std::string& member, std::uint64_t maximum, const char* type) const {
        const Json& value = readable(member);
        // The parser stores non-negative integers as unsigned, so a plain 2 is taken here.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= maximum) {
            return value.get<std::uint64_t>();
        }
        // Accepts a non-negative value held as signed. For a limit of 255, 300 fails both tests,
        // as do -1 and 2.5.
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
            static_cast<std::uint64_t>(value.get<std::int64_t>()) <= maximum) {
            return static_cast<std::uint64_t>(value.get<std::int64_t>());
        }
        throw PlatformError(member + " is not an " + type + " value");
    }

    // Updates the device and its nested objects together, so the peer and the device report the
    // same mode afterwards. With 1 in both, setting 2 leaves 2 in both.
    static void SetModeEverywhere(Json& object, std::uint8_t mode) {
        if (!object.contains("members")) {
            return;
        }
        for (auto it = object["members"].begin(); it != object["members"].end(); ++it) {
            Json& value = it.value();
            // Only an existing number is replaced. A null or throwing "listeningMode" stays as it
            // is, and none is added where it is missing.
            if (it.key() == "listeningMode" && value.is_number()) {
                value = mode;
            } else if (value.is_object() && !IsThrowing(value)) {
                SetModeEverywhere(value, mode);
            }
        }
    }

    std::shared_ptr<SimulatedDocument> m_document;
    Json::json_pointer m_node;
    std::size_t m_deviceIndex;
};

class SimulatedDevice : public Device, public SimulatedObject {
public:
    using SimulatedObject::SimulatedObject;

    std::optional<std::string> name() const override { return text("name"); }
    std::optional<std::string> addressString() const override { return text("address"); }
    bool isConnected() const override {
        const Json& self = node();
        // A missing "connected" counts as not connected; CheckDocument has ensured that a present
        // one is a boolean.
        return self.contains("connected") && self["connected"].get<bool>();
    }

private:
    std::optional<std::string> text(const char* key) const {
        const Json& self = node();
        if (self.contains(key) && self[key].is_string()) {
            return self[key].get<std::string>();
        }
        return std::nullopt;
    }
};

}  // namespace

// An empty path keeps mode changes in memory only. Errors thrown here do not name the file;
// pairedDevices adds that.
std::vector<DeviceRef> ParseSimulatedDevices(std::string_view text, const std::string& path) {
    auto document = std::make_shared<SimulatedDocument>();
    document->path = path;
    try {
        document->doc = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        // A syntax error, or a number too large for any type (out_of_range.406).
        // Drop the library's "[json.exception.parse_error.101] " tag; keep the position.
        std::string message = error.what();
        if (auto end = message.find("] ");
            message.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
            message.erase(0, end + 2);
        }
        throw SourceUnavailable(message);
    }
    // Must come before any device is built, as the objects read checked fields without testing
    // their types again.
    CheckDocument(document->doc);
    std::vector<DeviceRef> devices;
    const std::size_t count = document->doc["devices"].size();
    for (std::size_t i = 0; i < count; ++i) {
        // The first device gets the pointer /devices/0 and index 0; the pointer serves reads and
        // the index serves setters.
        devices.push_back(std::make_shared<SimulatedDevice>(document, Json::json_pointer("/devices") / i, i));
    }
    return devices;
}

SimulatedDeviceSource::SimulatedDeviceSource(std::string path) : m_path(std::move(path)) {}

std::vector<DeviceRef> SimulatedDeviceSource::pairedDevices() {
    const std::string prefix = "Could not load simulated devices from " + m_path + ": ";
    // Non-blocking, so a FIFO does not hang the run; then only a regular file is read.
    const UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        throw SourceUnavailable(prefix + ErrnoText());
    }
    struct stat info {};
    // Asks the open descriptor and not the path, so the file checked is the one that is read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw SourceUnavailable(prefix + "not a regular file");
    }
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw SourceUnavailable(prefix + ErrnoText());
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested while reading, which bounds memory even if the file grows meanwhile; exactly 16
        // MiB is still accepted.
        if (text.size() > kMaxFileBytes) {
            throw SourceUnavailable(prefix + "file is larger than 16 MiB");
        }
    }
    try {
        return ParseSimulatedDevices(text, m_path);
    } catch (const SourceUnavailable& error) {
        // Puts the file name before the place of the problem, as in "...: devices[0].name: must be
        // a text or null".
        throw SourceUnavailable(prefix + error.what());
    }
}

}  // namespace zelvo::tolvane
