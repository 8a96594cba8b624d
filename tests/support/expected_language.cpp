// SPDX-License-Identifier: Apache-2.0
#include "expected_language.h"

#ifndef ZELVO_EXPECT_ENGLISH
#error "a test program in both languages sets ZELVO_EXPECT_ENGLISH (add_zelvo_language_tests)"
#endif

// Answers from a compile-time macro: nonzero means English, and leaving it undefined stops the
// build.
bool zelvo::test::expectEnglish() {
    return ZELVO_EXPECT_ENGLISH != 0;
}
