// SPDX-License-Identifier: Apache-2.0
#include "bluez_backend.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zelvo::tolvane {
namespace {

// sd-bus counts in microseconds, so this is 5 s. DescribeCallError names the same figure in its
// text, so the two must change together.
constexpr std::uint64_t kBusTimeoutMicros = 5'000'000;

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Owns the strings sd-bus stores in the error. Copying is disabled because two copies would free
// the same strings. A null name or message is read as empty, since a std::string must not be built
// from a null pointer.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&m_error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &m_error; }
    std::string name() const { return m_error.name ? m_error.name : ""; }
    std::string message() const { return m_error.message ? m_error.message : ""; }

private:
    // SD_BUS_ERROR_NULL is a C compound literal; spell out its all-null value.
    sd_bus_error m_error{nullptr, nullptr, 0};
};

// Holds the defaults for properties BlueZ leaves out: without Name or Address the optional stays
// empty, and without Paired the device counts as unpaired and is not listed.
struct DeviceRecord {
    std::optional<std::string> name;
    std::optional<std::string> address;
    bool paired = false;
    bool connected = false;
};

// A snapshot of one device from the time of the listing: a later change of name or connection does
// not show here. The live part is the AAP session, opened when classicPeer is first asked for and
// shared with the callers that get it.
class BluezDevice : public Device {
public:
    BluezDevice(DeviceRecord record, std::string socketDir, AapTimeouts timeouts)
        : m_record(std::move(record)), m_socketDir(std::move(socketDir)), m_timeouts(timeouts) {}

    std::optional<std::string> name() const override { return m_record.name; }
    std::optional<std::string> addressString() const override { return m_record.address; }
    bool isConnected() const override { return m_record.connected; }

    bool responds(const std::string& member) const override {
        // A session can only be opened to AirPods that BlueZ has connected.
        if (member == "classicPeer") {
            return m_record.connected;
        }
        // Known only from the AirPods themselves: a headset that reports a listening mode has
        // noise cancellation and transparency.
        if (member == "isANCSupported" || member == "isTransparencySupported") {
            // False until objectValue has opened a session, so classicPeer has to be fetched
            // before these two are asked about. The state is looked up on each call, so a mode
            // report that came late still counts.
            return m_session && m_session->hasReportedMode();
        }
        return false;
    }

    bool boolValue(const std::string& member) override {
        // For the two support members, responding is itself the answer: the value is true or the
        // call throws, and false is never returned. classicPeer is ruled out by name because
        // responds() accepts it as well, though it is an object.
        if (!responds(member) || member == "classicPeer") {
            throw PlatformError(member + " is not a boolean");
        }
        return true;
    }
    std::uint8_t ucharValue(const std::string& member) override {
        throw PlatformError(member + " is not an unsigned 8-bit value");
    }
    std::uint32_t uintValue(const std::string& member) override {
        throw PlatformError(member + " is not an unsigned 32-bit value");
    }

    ObjectRef objectValue(const std::string& member) override {
        if (member != "classicPeer") {
            throw PlatformError(member + " is not an object");
        }
        // One attempt per run: a listing asks again and should not wait out the time-outs twice.
        if (m_sessionError) {
            throw PlatformError(*m_sessionError);
        }
        // An open session is kept and handed out again, so repeated calls share one connection and
        // the state gathered on it.
        if (!m_session) {
            try {
                // A missing address is passed as an empty string, which Open rejects as not a
                // Bluetooth address, so it ends in the same handler as a failed connection.
                m_session = AapSession::Open(m_record.address.value_or(""), m_socketDir, m_timeouts);
            } catch (const PlatformError& error) {
                m_sessionError = error.reason();
                throw;
            }
        }
        return m_session;
    }

    void setUChar(const std::string& setter, std::uint8_t) override {
        throw PlatformError(setter + " is not a setter");
    }
    std::string className() const override { return "BluezDevice"; }
    std::vector<std::string> declaredMethods() const override {
        return {"classicPeer", "isANCSupported", "isTransparencySupported"};
    }

private:
    DeviceRecord m_record;
    std::string m_socketDir;
    AapTimeouts m_timeouts;
    std::shared_ptr<AapSession> m_session;
    std::optional<std::string> m_sessionError;
};

// sd-bus calls return a negative errno on failure, hence the -r for strerror.
[[noreturn]] void BadReply(int r) {
    throw SourceUnavailable(std::string("Could not read the device list from BlueZ: malformed reply (") +
                            std::strerror(-r) + ")");
}

// Zero passes as well as positive results. The loops below depend on this: entering a container
// gives 0 at the end of an array, and they hand that last result to Check to tell the end from an
// error.
void Check(int r) {
    if (r < 0) {
        BadReply(r);
    }
}

// Reads one "{sv}" entry of org.bluez.Device1 into record; the message is inside the entry.
void ReadDeviceProperty(sd_bus_message* m, DeviceRecord& record) {
    const char* property = nullptr;
    Check(sd_bus_message_read(m, "s", &property));
    char type = 0;
    const char* contents = nullptr;
    // Looks at the variant without consuming it; contents then holds the signature of the value
    // inside, such as "s" or "b".
    Check(sd_bus_message_peek_type(m, &type, &contents));
    const std::string key = property;
    const std::string signature = contents ? contents : "";
    // The type is compared before reading, so a known property with an unexpected type is skipped
    // below instead of failing the whole listing.
    if ((key == "Name" || key == "Address") && signature == "s") {
        const char* value = nullptr;
        Check(sd_bus_message_read(m, "v", "s", &value));
        (key == "Name" ? record.name : record.address) = std::string(value);
    } else if ((key == "Paired" || key == "Connected") && signature == "b") {
        // sd-bus writes a D-Bus boolean as an int; a C++ bool would be too small for it.
        int value = 0;
        Check(sd_bus_message_read(m, "v", "b", &value));
        (key == "Paired" ? record.paired : record.connected) = value != 0;
    } else {
        // The value must be consumed even when unused, because the caller cannot leave the entry
        // while part of it is unread.
        Check(sd_bus_message_skip(m, "v"));
    }
}

// Parses the a{oa{sa{sv}}} of GetManagedObjects into the Device1 objects, in reply order.
std::vector<DeviceRecord> ParseManagedObjects(sd_bus_message* m) {
    std::vector<DeviceRecord> devices;
    Check(sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}"));
    int r = 0;
    // Three nested loops walk objects, their interfaces and the properties of Device1, all using
    // the same r. Each one checks r right after it ends, before the loop around it overwrites the
    // value.
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        Check(sd_bus_message_read(m, "o", &path));
        Check(sd_bus_message_enter_container(m, 'a', "{sa{sv}}"));
        while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char* interface = nullptr;
            Check(sd_bus_message_read(m, "s", &interface));
            // Objects without this interface, such as adapters, add no record.
            if (std::strcmp(interface, "org.bluez.Device1") == 0) {
                DeviceRecord record;
                Check(sd_bus_message_enter_container(m, 'a', "{sv}"));
                while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
                    ReadDeviceProperty(m, record);
                    Check(sd_bus_message_exit_container(m));
                }
                Check(r);
                Check(sd_bus_message_exit_container(m));
                devices.push_back(std::move(record));
            } else {
                Check(sd_bus_message_skip(m, "a{sv}"));
            }
            Check(sd_bus_message_exit_container(m));
        }
        Check(r);
        // Two levels are left here: the object's array of interfaces, then the object's own entry.
        // Only then can the outer loop enter the next object.
        Check(sd_bus_message_exit_container(m));
        Check(sd_bus_message_exit_container(m));
    }
    Check(r);
    Check(sd_bus_message_exit_container(m));
    return devices;
}

// Turns a failed call into a message for the user. The D-Bus error name is the main guide; the
// errno in r helps where no name was set. Otherwise the text is built from what there is: name "X"
// with message "Y" gives "X: Y", and without a name the errno text takes its place.
std::string DescribeCallError(const BusError& error, int r) {
    const std::string name = error.name();
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        return "BlueZ is not running: org.bluez is not on the system D-Bus.";
    }
    if (name == "org.freedesktop.DBus.Error.AccessDenied" || r == -EACCES || r == -EPERM) {
        return "Access to BlueZ on the system D-Bus was denied: " +
               (error.message().empty() ? std::string(std::strerror(-r)) : error.message());
    }
    if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
        r == -ETIMEDOUT) {
        return "BlueZ did not answer within 5 s.";
    }
    std::string detail = name.empty() ? std::string(std::strerror(-r)) : name;
    if (!error.message().empty()) {
        detail += ": " + error.message();
    }
    return "Could not read the device list from BlueZ: " + detail;
}

}  // namespace

BluezDeviceSource::BluezDeviceSource(std::string socketDir, AapTimeouts timeouts)
    : m_socketDir(std::move(socketDir)), m_timeouts(timeouts) {}

// Asks BlueZ afresh on each call over a connection of its own, which is closed on return. The
// devices can outlive it because the records hold copies of the strings, not pointers into the
// reply.
std::vector<DeviceRef> BluezDeviceSource::pairedDevices() {
    sd_bus* rawBus = nullptr;
    int r = sd_bus_open_system(&rawBus);
    BusPtr bus(rawBus);
    if (r < 0) {
        throw SourceUnavailable(std::string("Cannot connect to the system D-Bus: ") + std::strerror(-r));
    }
    // Must come before the call below, which passes no time-out of its own and takes this one.
    sd_bus_set_method_call_timeout(bus.get(), kBusTimeoutMicros);

    BusError error;
    sd_bus_message* rawReply = nullptr;
    r = sd_bus_call_method(bus.get(), "org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", error.get(), &rawReply, "");
    // Declared after bus, so the reply is released before the connection is closed.
    MessagePtr reply(rawReply);
    if (r < 0) {
        if (!sd_bus_error_is_set(error.get()) && (r == -ENOENT || r == -ECONNREFUSED || r == -ECONNRESET)) {
            throw SourceUnavailable(std::string("Cannot connect to the system D-Bus: ") + std::strerror(-r));
        }
        throw SourceUnavailable(DescribeCallError(error, r));
    }

    std::vector<DeviceRef> devices;
    for (DeviceRecord& record : ParseManagedObjects(reply.get())) {
        // The record is moved into the device, so it must not be used after this. Devices that are
        // paired but not connected are listed too; their responds() refuses classicPeer.
        if (record.paired) {
            devices.push_back(std::make_shared<BluezDevice>(std::move(record), m_socketDir, m_timeouts));
        }
    }
    return devices;
}

}  // namespace zelvo::tolvane
