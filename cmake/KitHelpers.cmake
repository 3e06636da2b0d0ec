# Helpers that every folder uses to declare its library, tests, fuzzers and
# benchmarks the same way.

include(GoogleTest)

# Target that builds every test labelled `threads`, so the TSan tree can build
# only what it runs.
add_custom_target(kit_threads_tests)
# Target that builds every program CTest runs (tests, GUI tests, fuzz corpus
# replays), so the sanitizer trees skip benchmarks, tools and samples.
add_custom_target(kit_tests)

# Most of a library unit's compile time goes into parsing the standard
# headers again; compiling a library's sources a few at a time in one unit
# parses them once per batch. Small batches keep both cores busy and an edit
# recompiles only its batch. A library whose sources clash when compiled
# together (same helper names in their anonymous namespaces) is listed in
# KIT_NO_UNITY and compiled unit by unit.
option(KIT_UNITY "Compile library sources in batches (unity build)" ON)
set(KIT_UNITY_BATCH 8 CACHE STRING "Library sources per unity batch")
set(KIT_NO_UNITY
  platform_usb
  sensor_type3
  sensor_type5
  sensor_type7
  transport_camera_module
  transport_frame_pair
)

# Test code needs line tables for its backtraces, not full debug information,
# and compiles much faster at -O1; the code under test keeps the tree's flags.
set(KIT_TEST_CODE_OPTIONS -O1 -g1)

# The test framework's headers are the costliest part of compiling a test:
# parse them once per tree and let every test reuse the result.
option(KIT_TEST_PCH "Precompile the test framework headers once for all tests" ON)
if(KIT_TEST_PCH)
  # An executable like the tests, so the header is compiled with the same
  # code-model flags (-fPIE) and every test can use it.
  add_executable(kit_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch.cc)
  target_link_libraries(kit_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(kit_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(kit_test_pch PRIVATE ${KIT_TEST_CODE_OPTIONS})
endif()

# Without libFuzzer, fuzz sources are built as replay programs sharing one
# compiled driver.
if(NOT KIT_FUZZ)
  add_library(kit_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cc)
endif()

# kit_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public include root is the repository root, so
# headers are included as "folder/file.h".
function(kit_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(KIT_UNITY AND NOT name IN_LIST KIT_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KIT_UNITY_BATCH})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kit_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT SECONDS] [THREADS])
# A GoogleTest executable registered with CTest test by test. THREADS marks
# tests of concurrent code: they get the `threads` label and run under TSan.
function(kit_test name)
  cmake_parse_arguments(ARG "THREADS" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${KIT_TEST_CODE_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    KIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KIT_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  if(KIT_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM kit_test_pch)
  endif()
  set(labels ${ARG_LABELS})
  if(ARG_THREADS)
    list(APPEND labels threads)
    add_dependencies(kit_threads_tests ${name})
  endif()
  add_dependencies(kit_tests ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels};cpp" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# kit_fuzzer(NAME SOURCES ... [DEPS ...])
# A libFuzzer target, built only with KIT_FUZZ. Without it the same source is
# built as a small replay program that runs the corpus files given on the
# command line, so fuzz entry points always compile.
function(kit_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(KIT_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} kit_fuzz_replay_main)
    # The replay programs run their seed corpora as tests.
    add_dependencies(kit_tests ${name})
  endif()
endfunction()

# kit_benchmark(NAME SOURCES ... [DEPS ...])
function(kit_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KIT_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# kit_add_subfolders(): adds every immediate subfolder that has a
# CMakeLists.txt (its `tests/` included), so new modules need no edit of a
# shared list.
function(kit_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
