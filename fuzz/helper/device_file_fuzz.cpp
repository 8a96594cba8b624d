// The simulated-device file loader on arbitrary text, then every member of every object it
// yields read and set in memory: only SourceUnavailable or PlatformError may come out.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device_layer.h"
#include "simulated_backend.h"

namespace {

using namespace zelvo::tolvane;

void Exercise(const ObjectRef& object, int depth) {
    if (!object || depth > 40) {
        return;
    }
    object->className();
    for (const std::string& member : object->declaredMethods()) {
        if (!object->responds(member)) {
            continue;
        }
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
        try {
            object->setUChar(member, 3);
        } catch (const PlatformError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        for (const DeviceRef& device :
             ParseSimulatedDevices(std::string_view(reinterpret_cast<const char*>(data), size))) {
            device->name();
            device->addressString();
            device->isConnected();
            Exercise(device, 0);
        }
    } catch (const SourceUnavailable&) {
    }
    return 0;
}
