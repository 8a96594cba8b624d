// SPDX-License-Identifier: Apache-2.0
#pragma once

// Tolvane's command line: reads or sets the AirPods listening mode, one command per run, and
// ends through Finish with an exit code (and, with --output-file, a closing "EXIT_CODE=" line).

#include <memory>
#include <string>

#include "device_layer.h"

namespace zelvo::tolvane {

// Ends the process with code, after the exit line (when an output file was given) and a flush
// of both streams. Never returns.
[[noreturn]] void Finish(int code);

// The device report: one line about the device and its peer, then the peer's reported
// properties. peer may be absent.
void PrintTarget(const DeviceRef& device, const ObjectRef& peer);
void PrintInterestingMethods(const ObjectRef& peer);
void PrintMethods(const ObjectRef& object, const std::string& keyword);

// TOLVANE_DEVICES=<file>: the simulated headset; otherwise BlueZ, with the AAP session on
// TOLVANE_AAP_SOCKET_DIR=<dir> when set.
std::unique_ptr<DeviceSource> DeviceSourceFromEnvironment();

// Runs one command line (argv[0] is the program) and finishes the process.
[[noreturn]] void RunTolvane(int argc, char** argv, DeviceSource& source);

}  // namespace zelvo::tolvane
