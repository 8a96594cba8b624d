// SPDX-License-Identifier: Apache-2.0
#pragma once

// Paired devices from BlueZ over the system D-Bus (sd-bus). A device answers "classicPeer" with
// an AAP session to it, and "isANCSupported" / "isTransparencySupported" once its AirPods have
// reported a listening mode in that session.

#include <string>
#include <vector>

#include "aap_session.h"
#include "device_layer.h"

namespace zelvo::tolvane {

class BluezDeviceSource : public DeviceSource {
public:
    // socketDir: TOLVANE_AAP_SOCKET_DIR, empty for L2CAP.
    explicit BluezDeviceSource(std::string socketDir, AapTimeouts timeouts = {});
    // Throws SourceUnavailable for no system bus, no BlueZ, access denied or a bad answer.
    std::vector<DeviceRef> pairedDevices() override;

private:
    std::string m_socketDir;
    AapTimeouts m_timeouts;
};

}  // namespace zelvo::tolvane
