# SPDX-License-Identifier: Apache-2.0
# add_zelvo_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s] [COST s] [QT])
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
# COST: about the seconds the test takes on two cores, for a long one. CTest starts the costliest
# first, so that in a fresh build's run (no timings of its own yet) no long test is left to run alone
# at the end.
function(add_zelvo_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  zelvo_label_needs("${T_LABELS}" ${name})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zelvo_settings ${T_LIBS})
  if(NOT T_QT)
    target_link_libraries(${name} PRIVATE zelvo_gtest_main GTest::gtest GTest::gmock)
  endif()
  if(T_QT)
    zelvo_test_compile(${name} ${T_LIBS})
  else()
    zelvo_test_compile(${name} ${T_LIBS} GTest::gtest)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77
                       SKIP_REGULAR_EXPRESSION "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped"
                       ENVIRONMENT "ZELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZELVO_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENVIRONMENT}")
endfunction()

# add_zelvo_language_tests(STEM SOURCES ... [same options as add_zelvo_test]): STEM_ko_test and
# STEM_en_test, one test in both interface languages. Its sources compile once (STEM_test_objects);
# each program links its own locale library and compiles support/expected_language.cpp with its own
# ZELVO_EXPECT_ENGLISH, which the test reads through zelvo::test::expectEnglish().
function(add_zelvo_language_tests stem)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  set(objects ${stem}_test_objects)
  add_library(${objects} OBJECT ${T_SOURCES})
  target_link_libraries(${objects} PRIVATE zelvo_settings PUBLIC ${T_LIBS})
  target_include_directories(${objects} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_QT)
    set(qt QT)
    set_target_properties(${objects} PROPERTIES AUTOMOC ON)
    zelvo_test_compile(${objects} ${T_LIBS})
  else()
    set(qt)
    target_link_libraries(${objects} PUBLIC GTest::gtest GTest::gmock)
    zelvo_test_compile(${objects} ${T_LIBS} GTest::gtest)
  endif()
  set(expected ${PROJECT_SOURCE_DIR}/tests/support/expected_language.cpp)
  foreach(lang ko en)
    set(name ${stem}_${lang}_test)
    add_zelvo_test(${name} ${qt} SOURCES ${expected} LIBS ${objects} zelvo_locale_${lang} LABELS ${T_LABELS}
                   TIMEOUT ${T_TIMEOUT} ENVIRONMENT ${T_ENVIRONMENT})
    target_compile_definitions(${name} PRIVATE ZELVO_EXPECT_ENGLISH=$<STREQUAL:${lang},en>)
    # A one-line source: loading a precompiled header would cost it more than it saves.
    set_source_files_properties(${expected} TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()

# Precompiled headers. The standard library, GoogleTest and Qt headers alone take 3 to 8 s to parse
# in each test source on one CI core, more than many tests' own code; a precompiled copy loads in
# about 1 s. The test programs share one copy per kind and tree: GCC takes a copy only where the
# flags it records match (macros its headers test, and -fPIC, which Qt's users get), so there is one
# for GoogleTest alone, one for GoogleTest with Qt Core and one for Qt Test with the widgets. CMake
# adds -Winvalid-pch, so under ZELVO_WERROR a copy that stops applying fails the build instead of
# quietly costing the time again. Only system headers: an edit to Zelvo's own rebuilds none of them.
option(ZELVO_PCH "Precompile the system headers most sources parse" ON)
set(ZELVO_PCH_STD <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <span> <sstream> <string>
    <string_view> <system_error> <thread> <utility> <vector>)
set(ZELVO_PCH_QT_CORE <QByteArray> <QCoreApplication> <QDir> <QObject> <QPointer> <QString> <QStringList>
    <QTimer>)
set(ZELVO_PCH_QT_WIDGETS <QApplication> <QEvent> <QHBoxLayout> <QKeyEvent> <QLabel> <QPainter>
    <QPushButton> <QToolButton> <QVBoxLayout> <QWidget>)
set(ZELVO_PCH_GTEST <gmock/gmock.h> <gtest/gtest.h>)

# zelvo_unity(TARGET...): unity builds (CMake's batches of eight sources, one compile each): headers
# and the templates they instantiate compile once per batch, about half these libraries' compile
# time. Only for libraries whose sources share no file-local name, and where a program that needs one
# source can take its whole batch: zelvo_texts and zelvo_detection stay out, since their batches would
# pull the interface texts (and so a locale library) into programs that link none.
option(ZELVO_UNITY "Unity builds of the libraries that allow them" ON)
function(zelvo_unity)
  if(ZELVO_UNITY)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# zelvo_precompile(TARGET HEADER...): a precompiled header of a target's own, for a library with
# many sources.
function(zelvo_precompile target)
  if(ZELVO_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# zelvo_links(OUT PATTERN LIB...): whether a target in what these libraries pass on to their users'
# compiles matches PATTERN (link-only dependencies pass on no flags).
function(zelvo_links out pattern)
  set(queue ${ARGN})
  set(seen)
  set(${out} FALSE PARENT_SCOPE)
  while(queue)
    list(POP_FRONT queue lib)
    if(lib IN_LIST seen OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(next ${lib} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(FILTER next EXCLUDE REGEX "^\\$<LINK_ONLY:")
      list(APPEND queue ${next})
    endif()
  endwhile()
endfunction()

# Test sources take line tables only for debug information in RelWithDebInfo: every backtrace and
# report still names file and line, and GoogleTest's and Qt Test's expanded macros compile in a
# third less time than with full -g. A Debug build keeps full debug information for a debugger.
set(ZELVO_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)

# zelvo_test_compile(TARGET LIB...): how a test program's sources compile, with the shared
# precompiled header that fits a program linking these libraries (tests/CMakeLists.txt makes the
# three).
function(zelvo_test_compile target)
  target_compile_options(${target} PRIVATE ${ZELVO_TEST_COMPILE_OPTIONS})
  if(NOT ZELVO_PCH)
    return()
  endif()
  zelvo_links(qt "^Qt6::" ${ARGN})
  zelvo_links(gtest "^GTest::" ${ARGN})
  if(qt AND gtest)
    target_precompile_headers(${target} REUSE_FROM zelvo_qt_gtest_pch)
  elseif(qt)
    target_precompile_headers(${target} REUSE_FROM zelvo_qt_widgets_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM zelvo_gtest_pch)
  endif()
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

# add_zelvo_fuzz(NAME SOURCES ... [LIBS ...] [SEEDS DIR]): a libFuzzer target and two CTest runs,
# labelled fuzz: NAME_seeds runs the target's checks once over each kept seed (DIR, by default
# seeds/NAME beside the CMakeLists.txt), so a failing seed fails every run; NAME fuzzes for
# ZELVO_FUZZ_SECONDS (default 20), starting from the seeds. An lsan.supp beside the CMakeLists.txt
# suppresses a library's known leaks in both.
set(ZELVO_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the test command")
function(add_zelvo_fuzz name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE zelvo_settings ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  if(NOT F_SEEDS)
    set(F_SEEDS seeds/${name})
  endif()
  get_filename_component(seeds ${F_SEEDS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(tests ${name})
  if(IS_DIRECTORY ${seeds})
    file(COPY ${seeds}/ DESTINATION ${corpus})
    # -runs=0: every seed once, then stop; a crash leaves its input in the build tree.
    add_test(NAME ${name}_seeds COMMAND ${name} -runs=0 -rss_limit_mb=2048
                                        -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz/${name}-seed- ${seeds})
    list(APPEND tests ${name}_seeds)
  else()
    message(WARNING "fuzz target ${name} keeps no seeds in ${seeds}: its checks run only on what the fuzzer finds")
  endif()
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${ZELVO_FUZZ_SECONDS} -rss_limit_mb=2048 ${corpus})
  set_tests_properties(${tests} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp)
    set_tests_properties(${tests} PROPERTIES
                         ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
  endif()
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
