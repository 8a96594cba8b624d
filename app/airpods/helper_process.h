// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// One run of the helper in a process group of its own under a small reaper process, which ends
// whatever the helper leaves behind (HELPER_RUN.md). Plain POSIX; safe to call from any thread.
namespace zelvo::helperprocess {

// How the helper ended.
struct Ended {
    // Its wait status; absent when the reaper could not tell it.
    std::optional<int> waitStatus;
    // Its standard output and error together, the last helpertext::outputLimit bytes.
    std::string chatter;
};

// The run was given up because `stopFd` became readable: the helper's group was killed at once.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("The AirPods helper was ended: Zelvo is quitting.") {}
};

// Starts argv[0] with argv and the caller's environment, drains its output while it runs and waits
// up to `timeout`. Past that its group gets SIGTERM, SIGKILL after `terminationGrace`, everything
// it started is ended, and the result is empty. Throws std::system_error when it cannot be started.
// When `stopFd` (-1: none) is readable, before the start or during the run, the helper's group is
// killed without a grace and Stopped is thrown.
std::optional<Ended> run(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds terminationGrace, int stopFd = -1);

}  // namespace zelvo::helperprocess
