// SPDX-License-Identifier: Apache-2.0
#pragma once

// Tolvane's device operations: by-name accessors, finding the AirPods, the peer, the current
// mode and applying a mode. Messages go to the process's standard output and error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_layer.h"

namespace zelvo::tolvane {

// Process-wide flags of the command line; both false at start.
extern bool gQuiet;
extern bool gEmitExitMarker;

// By-name accessors. The Selector reads expect the caller to have checked ObjectResponds and
// throw PlatformError when the member fails.
bool ObjectResponds(const ObjectRef& object, const std::string& name);
// False when the object does not answer; a failing read is reported on standard error and
// counts as false.
bool BoolSelector(const ObjectRef& object, const std::string& name);
std::uint8_t UCharSelector(const ObjectRef& object, const std::string& name);
std::uint32_t UIntSelector(const ObjectRef& object, const std::string& name);
ObjectRef ObjectSelector(const ObjectRef& object, const std::string& name);
void SetUCharSelector(const ObjectRef& object, const std::string& name, std::uint8_t value);

// Guarded reads for reports: nullopt when the object does not answer the member, or when
// reading it fails (reported as "Selector %s threw: %s" on standard error).
std::optional<std::uint8_t> ReadUChar(const ObjectRef& object, const std::string& name);
std::optional<std::uint32_t> ReadUInt(const ObjectRef& object, const std::string& name);
std::optional<bool> ReadBool(const ObjectRef& object, const std::string& name);

std::vector<DeviceRef> AirPodsCandidates(DeviceSource& source);
ObjectRef PeerForDevice(const DeviceRef& device);
// 0 when the mode cannot be read.
std::uint8_t CurrentMode(const DeviceRef& device, const ObjectRef& peer);
std::string ModeNameFromCode(std::uint8_t code);
// 0 for anything that is not a mode name or alias.
std::uint8_t CodeFromModeName(std::string_view text);
// Whether a setter was called and returned normally. peer must be present. With `confirmed`, it
// is told whether that setter's object confirms its setters (confirmsSetters).
bool ApplyListeningMode(const DeviceRef& device, const ObjectRef& peer, std::uint8_t code, bool verbose,
                        bool* confirmed = nullptr);

}  // namespace zelvo::tolvane
