// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace zelvo::test {

// Whether this test program is built for the English interface. A test that runs in both languages
// compiles its own code once; each of its programs compiles expected_language.cpp with its own
// ZELVO_EXPECT_ENGLISH, so the expectation does not come from the locale library under test.
bool expectEnglish();

}  // namespace zelvo::test
