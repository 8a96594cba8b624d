// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "airpods/listening_mode.h"
#include "common/app_error.h"
#include "common/unique_fd.h"

namespace zelvo {

// The AirPods commands the model uses; a test double implements this.
class AirPodsCommands {
public:
    virtual ~AirPodsCommands() = default;
    // All three block while Tolvane runs (up to the time limit). They throw AppError, or
    // std::system_error when the platform cannot start the helper.
    virtual void setMode(ListeningMode mode) = 0;
    virtual ListeningMode prepareBluetoothPermission() = 0;
    // The mode the AirPods report now; changes nothing.
    virtual ListeningMode currentMode() = 0;
    // For quitting: ends a run in flight at once (its helper is killed, the blocked call throws)
    // and refuses every later one. Callable from any thread.
    virtual void endRunningHelpers() {}
};

// Runs Tolvane once per request: spawns it with the arguments, "--output-file" and a fresh
// "zelvo-<UUID>.log" path, drains its stdout+stderr while it runs, waits with a time limit,
// reads and removes the output file, and maps the exit code. Holds no mutable state, so
// concurrent calls are safe (each one is its own run with its own file).
class AirPodsController final : public AirPodsCommands {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{60'000};
    // How long a timed-out helper gets between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds defaultTerminationGrace{2'000};

    struct Options {
        std::chrono::milliseconds timeout = defaultTimeout;
        std::chrono::milliseconds terminationGrace = defaultTerminationGrace;
        // Where the output file goes; unset: $XDG_RUNTIME_DIR, or else a private mkdtemp folder.
        std::optional<std::filesystem::path> outputDirectory;
    };

    // The helper beside Zelvo's own executable: <dir of /proc/self/exe>/../libexec/zelvo/tolvane.
    AirPodsController();
    // Runs fail with helperMissing when helperPath is empty or relative: the helper is never
    // looked for in the working folder.
    explicit AirPodsController(std::filesystem::path helperPath);
    AirPodsController(std::filesystem::path helperPath, Options options);

    const std::filesystem::path& helperPath() const { return m_helperPath; }

    // Tolvane with the mode's raw value; status 0 is success, otherwise mappedError.
    void setMode(ListeningMode mode) override;
    // Tolvane with "request-permission"; the mode it read and applied again, or unknownMode.
    ListeningMode prepareBluetoothPermission() override;
    // Tolvane with "current-mode", at most currentModeTimeout: the mode it read, or unknownMode.
    ListeningMode currentMode() override;
    static constexpr std::chrono::milliseconds currentModeTimeout{10'000};
    // The helper's process group is killed without a grace; the blocked run throws
    // helperprocess::Stopped, and so does every run after it, at once. Copies share this.
    void endRunningHelpers() override;

    // One run of the helper with these arguments (before "--output-file <path>").
    // Throws helperMissing, helperTimedOut (after ending the helper and removing its file),
    // or std::system_error when it cannot be started.
    CommandResult run(const std::vector<std::string>& arguments) const;
    CommandResult run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) const;

    // The number on the last line that starts with "EXIT_CODE=", when it is a plain signed
    // 32-bit decimal; absent otherwise (earlier exit lines are not consulted).
    static std::optional<std::int32_t> parseExitCode(std::string_view text);
    // Exit status 2: airPodsNotPaired; 7: airPodsNotConnected; 8: bluetoothUnavailable with the output; any
    // other: helperFailed with the output.
    static AppError mappedError(const CommandResult& result);

    // helperPathBeside(/proc/self/exe); empty when that link cannot be read.
    static std::filesystem::path defaultHelperPath();
    // <dir of executable>/../libexec/zelvo/tolvane, or empty when `executable` is not absolute.
    static std::filesystem::path helperPathBeside(const std::filesystem::path& executable);

private:
    std::filesystem::path m_helperPath;
    Options m_options;
    std::shared_ptr<const UniqueFd> m_stop;  // an eventfd, readable once the runs are ended
};

}  // namespace zelvo
