// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <exception>

#include "tolvane.h"

int main(int argc, char** argv) {
    try {
        auto source = zelvo::tolvane::DeviceSourceFromEnvironment();
        zelvo::tolvane::RunTolvane(argc, argv, *source);
    } catch (const std::exception& error) {
        // Not expected: every platform failure is reported where it happens.
        std::fprintf(stderr, "tolvane: unexpected failure: %s\n", error.what());
        zelvo::tolvane::Finish(1);
    }
}
