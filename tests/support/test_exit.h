// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace zelvo::test {

// The exit code CTest counts as a skip (SKIP_RETURN_CODE of add_zelvo_test).
inline constexpr int kSkippedExitCode = 77;

// The exit code of a GoogleTest program, from RUN_ALL_TESTS()'s result: kSkippedExitCode when no test
// failed but one was skipped, so that CTest shows the skip instead of a pass.
int exitCode(int runAllTestsResult);

}  // namespace zelvo::test
