// SPDX-License-Identifier: Apache-2.0
#include "tolvane.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bluez_backend.h"
#include "device_ops.h"
#include "files.h"
#include "simulated_backend.h"
#include "text_utils.h"

namespace zelvo::tolvane {
namespace {

constexpr useconds_t kSettleMicros = 700000;
// The device list could not be read at all: Bluetooth itself is unavailable, which is not the
// same as no AirPods being paired (2).
constexpr int kBluetoothUnavailable = 8;
// A command that succeeded but whose report or standard output could not be written.
constexpr int kOutputFailed = 9;

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

// A device's name and address as printed: a name may hold anything, also line breaks and
// terminal escapes, so it is escaped.
std::string DeviceName(const DeviceRef& device) {
    return EscapeForDisplay(device->name().value_or("(no name)"));
}

std::string DeviceAddress(const DeviceRef& device) {
    return EscapeForDisplay(device->addressString().value_or("no-address"));
}

std::string ModeText(const ObjectRef& object) {
    if (auto mode = ReadUChar(object, "listeningMode")) {
        return std::to_string(*mode) + "(" + ModeNameFromCode(*mode) + ")";
    }
    return "selector-missing";
}

constexpr char kUsage[] =
    "Usage: tolvane "
    "status|current-mode|request-permission|write-current-mode|restore-from-file|normal|anc|"
    "transparency\n";

[[noreturn]] void UsageError() {
    std::fputs(kUsage, stderr);
    Finish(2);
}

[[noreturn]] void PathUsageError(const std::string& command) {
    std::fprintf(stderr, "Usage: tolvane %s /path/to/mode.txt\n", command.c_str());
    Finish(2);
}

[[noreturn]] void Help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "       tolvane write-current-mode|restore-from-file /path/to/mode.txt\n"
        "Without a command: status. Mode words ignore case and accept off, noise, noise-cancellation\n"
        "and transparent.\n"
        "  --output-file PATH  write both streams to PATH, ending with a line EXIT_CODE=<code>\n"
        "  --help              this text\n",
        stdout);
    Finish(0);
}

// A command line Tolvane cannot run: the usage line and 2.
struct UsageProblem {
    std::string pathCommand;  // the command whose path is missing or doubled; empty for the general line
};

[[noreturn]] void ReportUsage(const UsageProblem& problem) {
    if (problem.pathCommand.empty()) {
        UsageError();
    }
    PathUsageError(problem.pathCommand);
}

// The command's own check of its arguments (a known word, a mode file path or nothing). Run after
// the device checks, so that a mistyped word with no AirPods at hand says what is wrong with the
// AirPods; only when Bluetooth cannot be asked at all does the usage line come first.
std::optional<UsageProblem> UsageProblemOf(const std::vector<std::string>& positional) {
    const std::string command = positional.empty() ? "status" : positional[0];
    const bool takesPath = command == "write-current-mode" || command == "restore-from-file";
    const bool known = takesPath || command == "status" || command == "list" || command == "current-mode" ||
                       command == "request-permission" || CodeFromModeName(command) != 0;
    if (!known) {
        return UsageProblem{};
    }
    const std::size_t expected = takesPath ? 2 : 1;
    if (positional.size() > expected || (takesPath && positional.size() < expected)) {
        return UsageProblem{takesPath ? command : std::string()};
    }
    return std::nullopt;
}

[[noreturn]] void PeerMissing(const DeviceRef& target) {
    std::fputs("Could not resolve classic peer for target.\n", stderr);
    PrintTarget(target, nullptr);
    Finish(3);
}

// The current mode, or the "could not read" message and 5.
std::uint8_t CurrentModeOrFinish(const DeviceRef& target, const ObjectRef& peer) {
    const std::uint8_t mode = CurrentMode(target, peer);
    if (mode == 0) {
        std::fputs("Could not read current listening mode.\n", stderr);
        Finish(5);
    }
    return mode;
}

[[noreturn]] void CurrentModeCommand(const DeviceRef& target, const ObjectRef& peer) {
    const std::uint8_t mode = CurrentModeOrFinish(target, peer);
    std::printf("%s\n", ModeNameFromCode(mode).c_str());
    Finish(0);
}

[[noreturn]] void RequestPermissionCommand(const DeviceRef& target, const ObjectRef& peer) {
    const std::uint8_t mode = CurrentModeOrFinish(target, peer);
    if (!peer) {
        PeerMissing(target);
    }
    const bool applied = ApplyListeningMode(target, peer, mode, false);
    std::printf("%s\n", ModeNameFromCode(mode).c_str());
    Finish(applied ? 0 : 4);
}

[[noreturn]] void WriteCurrentModeCommand(const std::vector<std::string>& positional, const DeviceRef& target,
                                          const ObjectRef& peer) {
    const std::uint8_t mode = CurrentModeOrFinish(target, peer);
    // Only a regular file (or nothing) is replaced: a FIFO, a device node or a symbolic link at
    // the path is someone else's and stays as it is.
    struct stat existing {};
    if (::lstat(positional[1].c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        std::fprintf(stderr, "Could not write mode file: %s is not a regular file; it was left as it is.\n",
                     positional[1].c_str());
        Finish(6);
    }
    if (auto error = WriteFileAtomically(positional[1], ModeNameFromCode(mode) + "\n")) {
        std::fprintf(stderr, "Could not write mode file: %s\n", error->c_str());
        Finish(6);
    }
    Finish(0);
}

[[noreturn]] void SetModeCommand(const std::string& word, const DeviceRef& target, const ObjectRef& peer) {
    const std::uint8_t code = CodeFromModeName(word);
    if (code == 0) {
        UsageError();
    }
    if (!peer) {
        PeerMissing(target);
    }
    std::fputs("Before: ", stdout);
    PrintTarget(target, peer);
    if (CurrentMode(target, peer) == code) {
        std::printf("Already in %u(%s); skipping setter.\n", static_cast<unsigned>(code),
                    ModeNameFromCode(code).c_str());
        Finish(0);
    }
    bool confirmed = false;
    const bool applied = ApplyListeningMode(target, peer, code, true, &confirmed);
    std::fflush(stdout);
    // AirPods that confirmed the change have reported their new state: the report below is it, and
    // waiting would only delay Zelvo's notice. A setter that merely returned gets time to take effect.
    if (!confirmed) {
        ::usleep(kSettleMicros);
    }
    std::fputs("After:  ", stdout);
    PrintTarget(target, peer);
    Finish(applied ? 0 : 4);
}

[[noreturn]] void RestoreFromFileCommand(const std::vector<std::string>& positional, const DeviceRef& target,
                                         const ObjectRef& peer) {
    const ReadResult file = ReadUtf8File(positional[1]);
    if (!file.text) {
        std::fprintf(stderr, "Could not read mode file: %s\n", file.error.c_str());
        Finish(6);
    }
    const std::string word = TrimText(*file.text);
    std::printf("Restoring mode from %s -> %s\n", positional[1].c_str(), EscapeForDisplay(word).c_str());
    SetModeCommand(word, target, peer);
}

[[noreturn]] void ListingCommand(const std::vector<DeviceRef>& candidates) {
    for (const DeviceRef& device : candidates) {
        const ObjectRef peer = device->isConnected() ? PeerForDevice(device) : nullptr;
        PrintTarget(device, peer);
        if (peer) {
            PrintInterestingMethods(peer);
        }
    }
    Finish(0);
}

}  // namespace

void Finish(int code) {
    if (gEmitExitMarker) {
        std::printf("\nEXIT_CODE=%d\n", code);
    }
    // A success whose report never reached its reader is no success (a full disk, /dev/full).
    int error = std::fflush(stdout) != 0 ? errno : (std::ferror(stdout) ? EIO : 0);
    std::fflush(stderr);
    if (error == 0 && gEmitExitMarker && std::ferror(stderr)) {
        error = EIO;  // the error stream is the output file too
    }
    if (error != 0 && code == 0) {
        std::clearerr(stderr);
        std::fprintf(stderr, "Could not write the output: %s\n", std::strerror(error));
        code = kOutputFailed;
    }
    ::_exit(code);
}

void PrintTarget(const DeviceRef& device, const ObjectRef& peer) {
    std::printf("Device: %s [%s] connected=%s anc=%s transparency=%s deviceMode=%s peer=%s peerMode=%s\n",
                DeviceName(device).c_str(), DeviceAddress(device).c_str(), YesNo(device->isConnected()),
                YesNo(BoolSelector(device, "isANCSupported")),
                YesNo(BoolSelector(device, "isTransparencySupported")), ModeText(device).c_str(),
                peer ? EscapeForDisplay(peer->className()).c_str() : "(nil)", ModeText(peer).c_str());
    if (!peer) {
        return;
    }
    if (auto value = ReadUChar(peer, "modeSupported")) {
        std::printf("  modeSupported=%u\n", static_cast<unsigned>(*value));
    }
    if (auto value = ReadUInt(peer, "listeningModeConfigs")) {
        std::printf("  listeningModeConfigs=0x%08x\n", static_cast<unsigned>(*value));
    }
    if (auto value = ReadUChar(peer, "oneBudANCMode")) {
        std::printf("  oneBudANCMode=%u\n", static_cast<unsigned>(*value));
    }
    if (auto value = ReadUChar(peer, "micMode")) {
        std::printf("  micMode=%u\n", static_cast<unsigned>(*value));
    }
    if (auto value = ReadUChar(peer, "switchControlMode")) {
        std::printf("  switchControlMode=%u\n", static_cast<unsigned>(*value));
    }
    if (auto value = ReadBool(peer, "inEarDetectionEnabled")) {
        std::printf("  inEarDetectionEnabled=%s\n", YesNo(*value));
    }
}

void PrintInterestingMethods(const ObjectRef& peer) {
    static const std::array<const char*, 12> kKeywords = {
        "listening", "mode",  "conversation", "awareness", "adaptive", "speech",
        "speak",     "voice", "transparency", "noise",     "mute",     "detect"};
    for (const char* keyword : kKeywords) {
        PrintMethods(peer, keyword);
    }
}

void PrintMethods(const ObjectRef& object, const std::string& keyword) {
    std::printf("Methods on %s containing '%s':\n", EscapeForDisplay(object->className()).c_str(),
                keyword.c_str());
    for (const std::string& method : object->declaredMethods()) {
        if (ContainsIgnoringCase(method, keyword)) {
            std::printf("  %s\n", EscapeForDisplay(method).c_str());
        }
    }
}

std::unique_ptr<DeviceSource> DeviceSourceFromEnvironment() {
    if (const char* file = std::getenv("TOLVANE_DEVICES"); file && *file) {
        return std::make_unique<SimulatedDeviceSource>(file);
    }
    const char* socketDir = std::getenv("TOLVANE_AAP_SOCKET_DIR");
    return std::make_unique<BluezDeviceSource>(socketDir ? socketDir : "");
}

void RunTolvane(int argc, char** argv, DeviceSource& source) {
    std::vector<std::string> positional;
    std::string outputPath;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A last "--output-file" has no path: it stays a positional argument (a word too many, or
        // an unknown command word).
        if (argument == "--output-file" && i + 1 < argc) {
            outputPath = argv[++i];
        } else {
            positional.push_back(argument);
        }
    }
    if (!outputPath.empty()) {
        gEmitExitMarker = true;
        RedirectOutputTo(outputPath);
    }
    const std::string command = positional.empty() ? "status" : positional[0];
    if (command == "--help" || command == "-h") {
        Help();
    }
    const std::optional<UsageProblem> usageProblem = UsageProblemOf(positional);
    gQuiet = command == "current-mode" || command == "write-current-mode";
    const bool isListing = command == "status" || command == "list";

    // Checks in this order for every command: no device (2), not connected (7), then the
    // command's own.
    std::vector<DeviceRef> candidates;
    try {
        candidates = AirPodsCandidates(source);
    } catch (const SourceUnavailable& error) {
        if (usageProblem) {
            ReportUsage(*usageProblem);
        }
        std::fprintf(stderr, "%s\n", error.what());
        Finish(kBluetoothUnavailable);
    }
    if (candidates.empty()) {
        std::fputs("No AirPods-like devices found.\n", stderr);
        Finish(2);
    }
    DeviceRef target = candidates.front();
    for (const DeviceRef& device : candidates) {
        if (device->isConnected()) {
            target = device;
            break;
        }
    }
    if (!isListing && !target->isConnected()) {
        std::fprintf(stderr, "Target AirPods are not connected: %s [%s]\n", DeviceName(target).c_str(),
                     DeviceAddress(target).c_str());
        Finish(7);
    }
    // Before the peer: resolving it opens a session to the AirPods, which a usage error needs not.
    if (usageProblem) {
        ReportUsage(*usageProblem);
    }
    const ObjectRef peer = PeerForDevice(target);
    if (command == "current-mode") {
        CurrentModeCommand(target, peer);
    }
    if (command == "request-permission") {
        RequestPermissionCommand(target, peer);
    }
    if (command == "write-current-mode") {
        WriteCurrentModeCommand(positional, target, peer);
    }
    if (command == "restore-from-file") {
        RestoreFromFileCommand(positional, target, peer);
    }
    if (isListing) {
        ListingCommand(candidates);
    }
    SetModeCommand(command, target, peer);
}

}  // namespace zelvo::tolvane
