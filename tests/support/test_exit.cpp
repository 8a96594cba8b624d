// SPDX-License-Identifier: Apache-2.0
#include "test_exit.h"

#include <gtest/gtest.h>

namespace zelvo::test {

// Reads GoogleTest's global counters, so it must be called after RUN_ALL_TESTS().
int exitCode(int runAllTestsResult) {
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    // Nine passes and one skip give 77; with a failure the result passes through unchanged.
    if (runAllTestsResult == 0 && run.failed_test_count() == 0 && run.skipped_test_count() > 0) {
        return kSkippedExitCode;
    }
    return runAllTestsResult;
}

}  // namespace zelvo::test
