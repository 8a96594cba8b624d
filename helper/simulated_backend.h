// SPDX-License-Identifier: Apache-2.0
#pragma once

// The simulated headset: devices, peers and members described by a JSON file
// (TOLVANE_DEVICES). A setter that returns normally sets the device's listening mode and
// writes the file back atomically, so the next run sees the new mode.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device_layer.h"

namespace zelvo::tolvane {

struct SimulatedDocument;

class SimulatedDeviceSource : public DeviceSource {
public:
    explicit SimulatedDeviceSource(std::string path);
    // Throws SourceUnavailable naming the file and the problem when it is missing or malformed.
    std::vector<DeviceRef> pairedDevices() override;

private:
    std::string m_path;
};

// Parses and checks a device file's text; throws SourceUnavailable with "<problem>" (no file
// name). Exposed for tests and fuzzing. A document built without a path never writes back.
std::vector<DeviceRef> ParseSimulatedDevices(std::string_view text, const std::string& path = {});

}  // namespace zelvo::tolvane
