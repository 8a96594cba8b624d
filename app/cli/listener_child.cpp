// SPDX-License-Identifier: Apache-2.0
#include "cli/listener_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::cli::listenerchild {
namespace {

// VmData of /proc/self/status in bytes (heap, private writable mappings, thread stacks): what
// RLIMIT_DATA is measured against. 0 when it cannot be read.
std::size_t dataBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmData:", 0) == 0) {
            return static_cast<std::size_t>(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
        }
    }
    return 0;
}

void outOfMemory() {
    // No allocation, no stdio: the allowance is spent.
    ::_exit(kOutOfMemoryStatus);
}

}  // namespace

void prepare(std::size_t memoryLimitMegabytes) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::set_new_handler(&outOfMemory);
    if (memoryLimitMegabytes == 0) {
        return;
    }
    // On top of what is mapped already: a sanitizer's shadow reservations count as data too, and a
    // cap below them would end every child at its first allocation.
    const std::size_t now = dataBytes();
    const rlim_t cap = static_cast<rlim_t>(now + memoryLimitMegabytes * 1024 * 1024);
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || cap <= limit.rlim_max)) {
        limit.rlim_cur = cap;
        ::setrlimit(RLIMIT_DATA, &limit);
    }
}

bool parentGone(int timeoutMs) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0) {
        return false;
    }
    if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    // The parent writes nothing; anything readable is taken, and the end of the input means stop.
    char buffer[256];
    return ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

void simulateFault() {
    const char* fault = std::getenv("ZELVO_LISTENER_FAULT");
    if (fault == nullptr) {
        return;
    }
    const std::string_view which = fault;
    if (which == "abort") {
        std::abort();
    }
    if (which == "exit") {
        ::_exit(1);
    }
    if (which == "hang") {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    rlimit limit{};
    if (which == "grow" && ::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Touched, so that the pages are really taken; kept, so that nothing is given back.
        std::vector<char*> kept;
        for (;;) {
            constexpr std::size_t chunk = 16 * 1024 * 1024;
            char* block = new char[chunk];
            std::memset(block, 1, chunk);
            kept.push_back(block);
        }
    }
}

}  // namespace zelvo::cli::listenerchild
