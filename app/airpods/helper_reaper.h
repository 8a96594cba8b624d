// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <optional>

// The small process forked for each helper run: it starts the helper and ends whatever the helper
// leaves behind. Runs in the child of a fork from a threaded process.
namespace zelvo::helperprocess {

// Everything the reaper needs, prepared before the fork.
struct ReaperPlan {
    char* const* argv;
    char* const* envp;
    int outputWrite;  // the helper's standard output and error
    int outputRead;   // Zelvo's end, closed in the reaper
    int report;       // the reaper's message pipe
    pid_t parent;
};

// In the forked child: starts the helper, passes Zelvo's signals on to its group, reports on
// `plan.report`, ends every process left behind, and exits.
[[noreturn]] void runReaper(const ReaperPlan& plan);

// What the reaper reported: the helper's wait status, or the errno of a start that failed.
struct ReaperReport {
    std::optional<int> waitStatus;
    std::optional<int> startError;
};

// What the reaper sent on its pipe, read once it has ended.
ReaperReport readReaperReport(int fd);

}  // namespace zelvo::helperprocess
