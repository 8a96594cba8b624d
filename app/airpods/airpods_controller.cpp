// SPDX-License-Identifier: Apache-2.0
#include "airpods/airpods_controller.h"

#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "airpods/helper_process.h"
#include "airpods/helper_report.h"
#include "airpods/helper_text.h"
#include "common/utf8_text.h"

namespace zelvo {
namespace {

// Turns each AirPods request into one run of the helper program, and what comes back into a
// listening mode or an AppError. setMode, currentMode and prepareBluetoothPermission hand their
// arguments to run, which joins the helper's report file with its console output and settles on
// one status. A non-zero status is logged in full and then mapped to an error; the two calls that
// return a mode also need one in the output of a successful run. The only state that changes
// between runs is the stop descriptor, and once endRunningHelpers has signalled it, it stays
// signalled.
constexpr std::string_view kExitPrefix = "EXIT_CODE=";
// Tolvane could not read the device list at all: no BlueZ, no system bus, access denied.
constexpr std::int32_t kBluetoothUnavailableStatus = 8;

// The full text of a failed run on standard error, for whoever looks; the banner shows a part.
void logFailure(const CommandResult& result) {
    constexpr std::size_t kLogLimit = 64u << 10;
    std::string_view text = result.output;
    std::string_view cut;
    // Keeps the last 65536 bytes, since the newest words are the likeliest to tell why the run
    // failed.
    if (text.size() > kLogLimit) {
        text.remove_prefix(text.size() - kLogLimit);
        // The cut may land inside a UTF-8 character. Bytes of the form 10xxxxxx are continuations,
        // so they are dropped until a character starts.
        while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0u) == 0x80u) {
            text.remove_prefix(1);
        }
        cut = "[…] ";
    }
    // A terminal would obey escape sequences and bidirectional controls in the helper's words.
    const std::string shown = utf8::escapedLines(text);
    std::fprintf(stderr, "zelvo: the AirPods helper failed with status %d:\n%.*s%.*s\n",
                 static_cast<int>(result.status), static_cast<int>(cut.size()), cut.data(),
                 static_cast<int>(shown.size()), shown.data());
}

}  // namespace

AirPodsController::AirPodsController() : AirPodsController(defaultHelperPath()) {}

AirPodsController::AirPodsController(std::filesystem::path helperPath)
    : AirPodsController(std::move(helperPath), Options{}) {}

// The descriptor is held by a shared_ptr, so copies of the controller signal and watch the same
// eventfd, which closes with the last of them.
AirPodsController::AirPodsController(std::filesystem::path helperPath, Options options)
    : m_helperPath(std::move(helperPath)),
      m_options(std::move(options)),
      m_stop(std::make_shared<const UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))) {}

void AirPodsController::endRunningHelpers() {
    // An eventfd takes writes of exactly eight bytes, hence the 64-bit type.
    const std::uint64_t one = 1;
    // Never read: the descriptor stays readable, so later runs stop before they start.
    [[maybe_unused]] const ssize_t written = ::write(m_stop->get(), &one, sizeof one);
}

std::filesystem::path AirPodsController::defaultHelperPath() {
    // With the error_code overload an unreadable link does not throw; it becomes an empty path,
    // which helperPathBeside passes on as "unknown".
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return helperPathBeside(error ? std::filesystem::path() : exe);
}

std::filesystem::path AirPodsController::helperPathBeside(const std::filesystem::path& executable) {
    if (!executable.is_absolute()) {
        return {};  // unknown: a relative path would run whatever the working folder holds
    }
    // Works on the text alone, without touching the disk: /opt/z/bin/app gives
    // /opt/z/bin/../libexec/zelvo/tolvane, then /opt/z/libexec/zelvo/tolvane.
    return (executable.parent_path() / ".." / "libexec" / "zelvo" / "tolvane").lexically_normal();
}

void AirPodsController::setMode(ListeningMode mode) {
    const CommandResult result = run({std::string(rawValue(mode))});
    if (result.status != 0) {
        logFailure(result);
        throw mappedError(result);
    }
}

// The smaller limit wins: the default 60 s becomes 10 s here, while a configured 5 s stays 5 s.
ListeningMode AirPodsController::currentMode() {
    // Only a read for the panel: it must not hold the command queue for the full minute.
    const CommandResult result = run({"current-mode"}, std::min(m_options.timeout, currentModeTimeout));
    if (result.status != 0) {
        logFailure(result);
        throw mappedError(result);
    }
    if (const auto mode = listeningModeFromHelperOutput(result.output)) {
        return *mode;
    }
    // The exit status was 0, yet no mode could be read from the output. The exception carries only
    // a bounded message, so the full text is logged first.
    logFailure(result);
    throw AppError::unknownMode(helpertext::boundedMessage(result.output));
}

ListeningMode AirPodsController::prepareBluetoothPermission() {
    const CommandResult result = run({"request-permission"});
    if (result.status != 0) {
        logFailure(result);
        throw mappedError(result);
    }
    if (const auto mode = listeningModeFromHelperOutput(result.output)) {
        return *mode;
    }
    logFailure(result);
    throw AppError::unknownMode(helpertext::boundedMessage(result.output));
}

CommandResult AirPodsController::run(const std::vector<std::string>& arguments) const {
    return run(arguments, m_options.timeout);
}

CommandResult AirPodsController::run(const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeout) const {
    if (m_helperPath.empty()) {
        throw AppError::helperMissing("libexec/zelvo/tolvane beside Zelvo (Zelvo's own location is unknown)");
    }
    std::error_code existsError;
    // A failed existence check, such as a folder that may not be searched, yields false instead of
    // throwing, so it too is reported as a missing helper.
    if (!m_helperPath.is_absolute() || !std::filesystem::exists(m_helperPath, existsError)) {
        throw AppError::helperMissing(m_helperPath.string());
    }
    // Must outlive the run and the read below, because the helper is given this object's path to
    // write to.
    const HelperReport report(m_options.outputDirectory);

    std::vector<std::string> argv{m_helperPath.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.emplace_back("--output-file");
    argv.push_back(report.file().string());
    // An empty result means the time limit passed. Stopped and std::system_error are not caught
    // here and reach the caller.
    const std::optional<helperprocess::Ended> ended =
        helperprocess::run(std::move(argv), timeout, m_options.terminationGrace, m_stop->get());
    if (!ended) {
        throw AppError::helperTimedOut();  // the report file goes with `report`
    }
    // Stays -1 when the reaper could not tell how the helper ended.
    std::int32_t terminationStatus = -1;
    std::optional<int> endingSignal;
    if (ended->waitStatus && WIFEXITED(*ended->waitStatus)) {
        terminationStatus = WEXITSTATUS(*ended->waitStatus);
    } else if (ended->waitStatus && WIFSIGNALED(*ended->waitStatus)) {
        endingSignal = WTERMSIG(*ended->waitStatus);
        // For example, SIGKILL is 9, so the status becomes 137.
        terminationStatus = 128 + *endingSignal;  // the shell's convention for a death by signal
    }

    // Text that is not valid UTF-8 is dropped whole. The view points into ended->chatter, which
    // therefore must stay unchanged until the texts are joined.
    const std::string_view launcherText =
        helpertext::isValidUtf8(ended->chatter) ? helpertext::trimmed(ended->chatter) : std::string_view{};
    const std::string reportContent = report.read();
    const std::string_view reportText =
        helpertext::isValidUtf8(reportContent) ? helpertext::trimmed(reportContent) : std::string_view{};

    // The report comes first and the console text last. As parseExitCode searches from the end, an
    // exit line on the console outranks one in the report.
    std::string combined(reportText);
    if (!combined.empty() && !launcherText.empty()) {
        combined += '\n';
    }
    combined += launcherText;

    CommandResult result;
    // An exit line outranks the process's own status: "EXIT_CODE=7" from a helper that exited with
    // 1 gives 7. Without a usable line the wait status counts.
    result.status = parseExitCode(combined).value_or(terminationStatus);
    for (const std::string_view line : helpertext::lines(combined)) {
        // Drops all exit lines, also malformed or earlier ones, so the message shown to the user
        // holds only the helper's words.
        if (line.starts_with(kExitPrefix)) {
            continue;
        }
        if (!result.output.empty()) {
            result.output += '\n';
        }
        result.output += line;
    }
    if (endingSignal) {
        // After the helper's last line: what it said last came before the signal.
        if (!result.output.empty()) {
            result.output += '\n';
        }
        result.output += helpertext::signalNote(*endingSignal);
    }
    return result;
}

std::optional<std::int32_t> AirPodsController::parseExitCode(std::string_view text) {
    const auto lines = helpertext::lines(text);
    // The first match from the end decides. If its number is malformed the result is absent, and
    // the search does not go on to earlier lines.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->starts_with(kExitPrefix)) {
            continue;
        }
        std::string_view number = it->substr(kExitPrefix.size());
        bool negative = false;
        // One sign is allowed: "-7" gives -7, while "+" alone or "--7" is rejected.
        if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
            negative = number.front() == '-';
            number.remove_prefix(1);
        }
        if (number.empty()) {
            return std::nullopt;
        }
        std::int64_t value = 0;
        for (const char c : number) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
            // Checked after each digit, so a long run of digits cannot overflow the 64-bit value.
            // The bound is 2147483648, one above INT32_MAX, because that magnitude is still valid
            // with a minus sign.
            if (value > std::int64_t{1} << 31) {
                return std::nullopt;
            }
        }
        value = negative ? -value : value;
        // Settles the case the loop let through: -2147483648 is accepted, +2147483648 is not.
        if (value > INT32_MAX || value < INT32_MIN) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

// Expects a failed result; callers check for status 0 first. Statuses 2 and 7 ignore the output,
// which then appears only in the log.
AppError AirPodsController::mappedError(const CommandResult& result) {
    if (result.status == 2) {
        return AppError::airPodsNotPaired();
    }
    if (result.status == 7) {
        return AppError::airPodsNotConnected();
    }
    if (result.status == kBluetoothUnavailableStatus) {
        return AppError::bluetoothUnavailable(helpertext::boundedMessage(result.output));
    }
    // Reached, for example, when the helper printed nothing but "EXIT_CODE=5": run removed that
    // line, so the message is built from the status.
    if (helpertext::trimmed(result.output).empty()) {
        // A helper that failed silently would otherwise leave an empty message.
        return AppError::helperFailed("AirPods helper failed with exit status " +
                                      std::to_string(result.status) + ".");
    }
    return AppError::helperFailed(helpertext::boundedMessage(result.output));
}

}  // namespace zelvo
