// SPDX-License-Identifier: Apache-2.0
#pragma once

// The by-name device layer Tolvane's flows are written against. A backend (BlueZ + AAP, or the
// simulated headset file) supplies devices and the objects their members return; every member is
// looked up by its name first and only then read or called.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvo::tolvane {

// A platform failure of one member access; reason() is the text Tolvane reports.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const std::string& reason) : std::runtime_error(reason) {}
    std::string reason() const { return what(); }
};

// An object reached by name: answers members, has a class name and declared methods.
// Reads and setters throw PlatformError; callers ask responds() first.
class Object {
public:
    virtual ~Object() = default;
    virtual bool responds(const std::string& member) const = 0;
    virtual bool boolValue(const std::string& member) = 0;
    virtual std::uint8_t ucharValue(const std::string& member) = 0;
    virtual std::uint32_t uintValue(const std::string& member) = 0;
    // nullptr when the member answers with an absent object.
    virtual std::shared_ptr<Object> objectValue(const std::string& member) = 0;
    virtual void setUChar(const std::string& setter, std::uint8_t value) = 0;
    // Whether a setter that returns normally has been confirmed by the device itself, so that the
    // object's members already hold the new state (AirPods over AAP report every change).
    virtual bool confirmsSetters() const { return false; }
    virtual std::string className() const = 0;
    // Methods the object's own class declares, in declaration order.
    virtual std::vector<std::string> declaredMethods() const = 0;
};

using ObjectRef = std::shared_ptr<Object>;

// A paired Bluetooth device; its published properties are read directly.
class Device : public virtual Object {
public:
    virtual std::optional<std::string> name() const = 0;
    virtual std::optional<std::string> addressString() const = 0;
    virtual bool isConnected() const = 0;
};

using DeviceRef = std::shared_ptr<Device>;

// The device list could not be read at all (no bus, no BlueZ, unreadable device file);
// what() is the one line Tolvane reports before it ends with 2.
class SourceUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the paired devices come from.
class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    // In the platform's order; throws SourceUnavailable.
    virtual std::vector<DeviceRef> pairedDevices() = 0;
};

}  // namespace zelvo::tolvane
