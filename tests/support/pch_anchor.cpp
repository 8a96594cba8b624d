// SPDX-License-Identifier: Apache-2.0
// The one source of the test programs' shared precompiled headers (tests/CMakeLists.txt).
