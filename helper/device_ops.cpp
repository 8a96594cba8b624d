// SPDX-License-Identifier: Apache-2.0
#include "device_ops.h"

#include <array>
#include <cstdio>

#include "common/utf8_text.h"
#include "text_utils.h"

namespace zelvo::tolvane {

// Finds AirPods among the paired devices and reads or sets their listening mode, reaching each
// member by name. The Selector accessors other than BoolSelector let PlatformError out, while the
// Read functions check ObjectResponds first and turn a failure into nullopt plus a line on
// standard error. A caller picks a device from AirPodsCandidates and resolves its peer with
// PeerForDevice, which may give null. CurrentMode accepts that null, but ApplyListeningMode needs
// a peer. Both try the peer before the device itself.
bool gQuiet = false;
bool gEmitExitMarker = false;

namespace {

void ReportReadFailure(const std::string& name, const PlatformError& error) {
    std::fprintf(stderr, "Selector %s threw: %s\n", name.c_str(), error.reason().c_str());
}

}  // namespace

bool ObjectResponds(const ObjectRef& object, const std::string& name) {
    // A null object answers no member, which is why the Read functions can be given a null peer.
    return object && object->responds(name);
}

bool BoolSelector(const ObjectRef& object, const std::string& name) {
    // A missing member, a failing read and a real false all end as false here; use ReadBool where
    // they must be told apart.
    return ReadBool(object, name).value_or(false);
}

std::uint8_t UCharSelector(const ObjectRef& object, const std::string& name) {
    return object->ucharValue(name);
}

std::uint32_t UIntSelector(const ObjectRef& object, const std::string& name) {
    return object->uintValue(name);
}

ObjectRef ObjectSelector(const ObjectRef& object, const std::string& name) {
    return object->objectValue(name);
}

void SetUCharSelector(const ObjectRef& object, const std::string& name, std::uint8_t value) {
    object->setUChar(name, value);
}

std::optional<std::uint8_t> ReadUChar(const ObjectRef& object, const std::string& name) {
    if (!ObjectResponds(object, name)) {
        return std::nullopt;
    }
    try {
        return UCharSelector(object, name);
    } catch (const PlatformError& error) {
        ReportReadFailure(name, error);
        return std::nullopt;
    }
}

std::optional<std::uint32_t> ReadUInt(const ObjectRef& object, const std::string& name) {
    if (!ObjectResponds(object, name)) {
        return std::nullopt;
    }
    try {
        return UIntSelector(object, name);
    } catch (const PlatformError& error) {
        ReportReadFailure(name, error);
        return std::nullopt;
    }
}

std::optional<bool> ReadBool(const ObjectRef& object, const std::string& name) {
    if (!ObjectResponds(object, name)) {
        return std::nullopt;
    }
    try {
        return object->boolValue(name);
    } catch (const PlatformError& error) {
        ReportReadFailure(name, error);
        return std::nullopt;
    }
}

// Keeps the source's order and lets SourceUnavailable pass through to the caller.
std::vector<DeviceRef> AirPodsCandidates(DeviceSource& source) {
    std::vector<DeviceRef> candidates;
    for (const DeviceRef& device : source.pairedDevices()) {
        if (!device) {
            continue;
        }
        // The name is tested first, so the support members are read only for devices whose name
        // does not match. This still finds AirPods that were renamed, and a device without a name
        // is judged by those members alone.
        if (ContainsIgnoringCase(device->name().value_or(""), "AirPods") ||
            BoolSelector(device, "isANCSupported") || BoolSelector(device, "isTransparencySupported")) {
            candidates.push_back(device);
        }
    }
    return candidates;
}

ObjectRef PeerForDevice(const DeviceRef& device) {
    // The order is the priority: the first probe that yields an object wins and later ones are not
    // read.
    static const std::array<std::string, 4> kProbes = {"classicPeer", "peer", "_classicPeer",
                                                       "safeClassicPeer"};
    for (const std::string& probe : kProbes) {
        if (!ObjectResponds(device, probe)) {
            continue;
        }
        ObjectRef peer;
        try {
            peer = ObjectSelector(device, probe);
        } catch (const PlatformError& error) {
            std::printf("Selector %s threw: %s\n", probe.c_str(), error.reason().c_str());
            continue;
        }
        // An absent object does not end the search; the next probe may still have one.
        if (!peer) {
            continue;
        }
        if (!gQuiet) {
            std::printf("Resolved peer with selector %s -> %s\n", probe.c_str(),
                        EscapeForDisplay(peer->className()).c_str());
        }
        return peer;
    }
    return nullptr;
}

// The peer's value wins over the device's. A null, silent or failing peer falls through to the
// device, and 0 is left for when neither can be read.
std::uint8_t CurrentMode(const DeviceRef& device, const ObjectRef& peer) {
    if (auto mode = ReadUChar(peer, "listeningMode")) {
        return *mode;
    }
    if (auto mode = ReadUChar(device, "listeningMode")) {
        return *mode;
    }
    return 0;
}

std::string ModeNameFromCode(std::uint8_t code) {
    switch (code) {
        case 1:
            return "normal";
        case 2:
            return "anc";
        case 3:
            return "transparency";
        default:
            // to_string takes the code as an int, so 4 gives "unknown(4)" and not a raw character.
            return "unknown(" + std::to_string(code) + ")";
    }
}

std::uint8_t CodeFromModeName(std::string_view text) {
    // Case and surrounding blanks do not matter: " ANC " becomes "anc" and gives 2. Aliases are
    // not kept, since "off" gives 1 and ModeNameFromCode turns 1 into "normal".
    const std::string name = TrimText(utf8::asciiLower(text));
    if (name == "normal" || name == "off") {
        return 1;
    }
    if (name == "anc" || name == "noise-cancellation" || name == "noise") {
        return 2;
    }
    if (name == "transparency" || name == "transparent") {
        return 3;
    }
    return 0;
}

bool ApplyListeningMode(const DeviceRef& device, const ObjectRef& peer, std::uint8_t code, bool verbose,
                        bool* confirmed) {
    // Cleared before anything is tried, so every return of false leaves it false.
    if (confirmed) {
        *confirmed = false;
    }
    static const std::array<std::string, 4> kSetters = {"setListeningMode:", "safeSetListeningModeToMode:",
                                                        "setAAPListeningMode:", "setListeningModeToMode:"};
    // In verbose mode failures join the "Trying" lines on standard output, which keeps each one
    // next to its attempt.
    FILE* failures = verbose ? stdout : stderr;
    for (const std::string& setter : kSetters) {
        if (!ObjectResponds(peer, setter)) {
            continue;
        }
        if (verbose) {
            std::printf("Trying peer selector %s with %u(%s)\n", setter.c_str(), static_cast<unsigned>(code),
                        ModeNameFromCode(code).c_str());
        }
        try {
            SetUCharSelector(peer, setter, code);
            if (confirmed) {
                *confirmed = peer->confirmsSetters();
            }
            return true;
        } catch (const PlatformError& error) {
            // A throwing setter is not final: the loop goes on to the next name and then to the
            // device.
            std::fprintf(failures, "Selector %s threw: %s\n", setter.c_str(), error.reason().c_str());
        }
    }
    // Reached only when each peer setter was either not answered or threw.
    if (!ObjectResponds(device, "setListeningMode:")) {
        return false;
    }
    if (verbose) {
        std::printf("Fallback: trying device setListeningMode:\n");
    }
    // Guarded like the peer setters, so a failing device still ends with an exit line.
    try {
        SetUCharSelector(device, "setListeningMode:", code);
        if (confirmed) {
            *confirmed = device->confirmsSetters();
        }
        return true;
    } catch (const PlatformError& error) {
        std::fprintf(failures, "Selector %s threw: %s\n", "setListeningMode:", error.reason().c_str());
        return false;
    }
}

}  // namespace zelvo::tolvane
