// SPDX-License-Identifier: Apache-2.0
// The main of the GoogleTest programs that need no Qt application.
#include <gtest/gtest.h>

#include "test_exit.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return zelvo::test::exitCode(RUN_ALL_TESTS());
}
