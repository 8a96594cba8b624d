# add_zelvo_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s] [QT])
# One executable per subject, registered with CTest. LABELS choose where it runs:
#   unit         pure code; also run under ASan+UBSan
#   asan         not pure, but also run under ASan+UBSan (the C libraries' adapters)
#   tsan         also run under ThreadSanitizer
#   integration  real servers started by the test itself
#   widget       Qt Test on the offscreen platform
#   e2e          the whole desktop under Xvfb
# A skipped test shows as skipped, not passed: a GoogleTest program exits 77 when nothing failed but a
# test was skipped (tests/support/test_exit.h; a QT test with a GoogleTest main of its own links
# zelvo_test_exit and returns through it); Qt Test reports its skips in the totals line.
function(add_zelvo_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  zelvo_label_needs("${T_LABELS}" ${name})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zelvo_settings ${T_LIBS})
  if(NOT T_QT)
    target_link_libraries(${name} PRIVATE zelvo_gtest_main GTest::gtest GTest::gmock)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77
                       SKIP_REGULAR_EXPRESSION "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped"
                       ENVIRONMENT "ZELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZELVO_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENVIRONMENT}")
endfunction()

# zelvo_label_needs(LABELS TARGET...): the targets the tests of these labels need, gathered in one build
# target per label, zelvo_<label>_tests, so that a stage of the test command builds only what it runs.
# Tests added with add_test name what they start here; add_zelvo_test does it for its own.
function(zelvo_label_needs labels)
  foreach(label ${labels})
    if(NOT TARGET zelvo_${label}_tests)
      add_custom_target(zelvo_${label}_tests)
    endif()
    add_dependencies(zelvo_${label}_tests ${ARGN})
  endforeach()
endfunction()

# add_zelvo_fuzz(NAME SOURCES ... [LIBS ...]): a libFuzzer target and a CTest smoke run of
# ZELVO_FUZZ_SECONDS (default 20) on it, labelled fuzz.
set(ZELVO_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the test command")
function(add_zelvo_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE zelvo_settings ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${ZELVO_FUZZ_SECONDS} -rss_limit_mb=2048 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(NOT TARGET zelvo_fuzz_targets)
    add_custom_target(zelvo_fuzz_targets)
  endif()
  add_dependencies(zelvo_fuzz_targets ${name})
endfunction()

# add_zelvo_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark executable in build/bench.
function(add_zelvo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE zelvo_settings ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds every direct sub-folder of the current source folder that has a CMakeLists.txt, in name order.
function(zelvo_add_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT dirs)
  foreach(dir ${dirs})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Dependencies: each one Zelvo needs stops the configure when it is missing, naming the Debian
# packages that bring it (scripts/install-deps.sh installs them; --test adds what tests and benchmarks
# use). Nothing is optional: a piece is left out only by its ZELVO_BUILD_* option.
function(zelvo_require found what packages)
  if(NOT ${found})
    message(FATAL_ERROR "${what} is missing: install the Debian package(s) ${packages}")
  endif()
endfunction()

# zelvo_find_package(NAME "DEBIAN PACKAGES" [find_package arguments]); a macro, so that what
# find_package defines stays in the caller's scope.
macro(zelvo_find_package name packages)
  find_package(${name} ${ARGN})
  zelvo_require(${name}_FOUND "${name} ${ARGN}" "${packages}")
endmacro()

# zelvo_check_modules(PREFIX "DEBIAN PACKAGES" [pkg_check_modules arguments])
macro(zelvo_check_modules prefix packages)
  pkg_check_modules(${prefix} ${ARGN})
  set(zelvo_modules ${ARGN})
  list(REMOVE_ITEM zelvo_modules IMPORTED_TARGET GLOBAL)
  zelvo_require(${prefix}_FOUND "pkg-config module(s) ${zelvo_modules}" "${packages}")
endmacro()

# zelvo_find_program(VARIABLE PROGRAM "DEBIAN PACKAGE"): the program's path in VARIABLE.
function(zelvo_find_program var program package)
  unset(${var} CACHE)  # searched afresh, so that a program removed since the last configure is missed
  find_program(${var} ${program})
  zelvo_require(${var} "${program}" "${package}")
endfunction()
