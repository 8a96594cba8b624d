// The one source of the test programs' shared precompiled headers (tests/CMakeLists.txt).
