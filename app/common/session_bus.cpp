// SPDX-License-Identifier: Apache-2.0
#include "common/session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace zelvo {
namespace {

// Judges from the environment whether a session bus is there, and blocks libdbus from starting one
// if not. A non-empty DBUS_SESSION_BUS_ADDRESS decides alone; otherwise the socket in the runtime
// folder does.
constexpr std::string_view kDisabled = "disabled:";

bool userBusSocketExists() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return false;
    }
    struct stat info {};
    const std::string socket = std::string(runtime) + "/bus";
    // lstat does not follow links, so a link named "bus" does not count, even one that leads to a
    // socket.
    return ::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

}  // namespace

bool sessionBusMayExist() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return !std::string_view(address).starts_with(kDisabled);
    }
    return userBusSocketExists();
}

void disableSessionBusAutolaunch() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if ((address == nullptr || *address == '\0') && !userBusSocketExists()) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(kDisabled).c_str(), 1);
    }
}

}  // namespace zelvo
