// SPDX-License-Identifier: Apache-2.0
#pragma once

// Starting programs from tests: a run to completion with its streams captured, and a server
// process started and stopped by its PID.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::tolvane::testing {

struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs argv[0] (a path) with the current environment changed by env; no standard input.
RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env = {});

// A background process; the destructor sends SIGTERM and reaps it.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& logPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return m_pid; }
    void stop();

private:
    pid_t m_pid = -1;
};

// The built tolvane binary.
std::string TolvanePath();
std::string SourceDir();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool WaitForFile(const std::string& path, int timeoutMs);

}  // namespace zelvo::tolvane::testing
