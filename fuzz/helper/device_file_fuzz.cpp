// SPDX-License-Identifier: Apache-2.0
// The simulated-device file loader on arbitrary text, then every member of every object it
// yields read and set in memory: only SourceUnavailable or PlatformError may come out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "device_layer.h"
#include "simulated_backend.h"
#include "text_utils.h"

namespace {

using namespace zelvo::tolvane;

// Printed device text is one line of valid UTF-8 without control characters.
void CheckEscaped(const std::optional<std::string>& text) {
    // An absent text has nothing to show.
    if (!text) {
        return;
    }
    const std::string shown = EscapeForDisplay(*text);
    if (!IsValidUtf8(shown)) {
        std::abort();
    }
    for (const char c : shown) {
        // char may be signed, and then the bytes of non-ASCII text would be negative and wrongly
        // count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            std::abort();
        }
    }
    // These line breaks take several bytes in UTF-8, each 0x80 or above, so the byte loop cannot
    // see them.
    if (shown.find("\u2028") != std::string::npos || shown.find("\u2029") != std::string::npos ||
        shown.find("\u0085") != std::string::npos) {
        std::abort();
    }
}

// Walks the object tree, and the depth limit ends the walk should objects refer back to each
// other. The device itself is depth 0, so objects down to depth 40 are tried.
void Exercise(const ObjectRef& object, int depth) {
    if (!object || depth > 40) {
        return;
    }
    CheckEscaped(object->className());
    for (const std::string& member : object->declaredMethods()) {
        CheckEscaped(member);
        if (!object->responds(member)) {
            continue;
        }
        // Each access has its own try, so a member that refuses one type is still tried as the
        // others.
        try {
            object->boolValue(member);
        } catch (const PlatformError&) {
        }
        try {
            object->ucharValue(member);
        } catch (const PlatformError&) {
        }
        try {
            object->uintValue(member);
        } catch (const PlatformError&) {
        }
        try {
            Exercise(object->objectValue(member), depth + 1);
        } catch (const PlatformError&) {
        }
        // The write comes last, after the reads and the walk below this member.
        try {
            object->setUChar(member, 3);
        } catch (const PlatformError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        // Only SourceUnavailable is caught here, so an exception of an unrelated type ends the run
        // as a crash.
        for (const DeviceRef& device :
             ParseSimulatedDevices(std::string_view(reinterpret_cast<const char*>(data), size))) {
            CheckEscaped(device->name());
            CheckEscaped(device->addressString());
            device->isConnected();
            Exercise(device, 0);
        }
    } catch (const SourceUnavailable&) {
    }
    return 0;
}
