#pragma once

#include <chrono>
#include <optional>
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

// Starts argv[0] with argv and the caller's environment, drains its output while it runs and waits
// up to `timeout`. Past that its group gets SIGTERM, SIGKILL after `terminationGrace`, everything
// it started is ended, and the result is empty. Throws std::system_error when it cannot be started.
std::optional<Ended> run(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds terminationGrace);

}  // namespace zelvo::helperprocess
