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
set(KIT_NO_UNITY "")

# Test code needs line tables for its backtraces, not full debug information,
# and compiles much faster at -O1; the code under test keeps the tree's flags.
# In the sanitizer trees, optimising instrumented test code costs more than
# anything else they compile, and the test code runs for a moment only: there
# it is not optimised at all (and keeps its instrumentation).
if(KIT_SANITIZE OR KIT_TSAN)
  set(KIT_TEST_CODE_OPTIONS -O0 -g1)
else()
  set(KIT_TEST_CODE_OPTIONS -O1 -g1)
endif()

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

# Programs the kit never installs (tests, benchmarks, fuzz replays) are
# linked with the build tree's library search path, as CMake makes it
# without an install rule: the folders of the libraries they link outside
# the loader's own (the JVM's, OpenBLAS's), with no empty element. Everything
# else is built with its install path (see the top CMakeLists.txt).
function(kit_never_installed name)
  set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH OFF)
endfunction()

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

# kit_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT SECONDS] [THREADS] [ALONE]
#          [FRESH_PROCESS] [SHARDS N])
# A GoogleTest executable registered with CTest test by test. THREADS marks
# tests of concurrent code: they get the `threads` label and run under TSan.
# ALONE keeps the test in a program of its own (its own main, a global test
# environment, static initialisers that must not reach other tests).
# FRESH_PROCESS does too, and runs each of its tests in a process of its own
# in every tree: tests of what happens at a process's first use of something.
# SHARDS splits a program whose tests take minutes in all into that many
# processes where tests share processes (the sanitizer trees, below).
#
# Linking and compiling many one-source test programs costs more than their
# tests: at the end of the folder, the calls that were left as kit_test made
# them (no own definitions, dependencies, output folder...) and share labels
# and timeout are built as one program, `kit_tests_<folder>[_<labels>][_t<timeout>]`,
# compiled in batches (KIT_TEST_UNITY). CTest still runs every test in a
# process of its own, under the same name, labels and timeout, so state a
# test leaves in its process never reaches another test. NAME stays a target
# (outside `all`) that builds the test's own program, for debugging one test
# alone. Set KIT_TEST_MERGE OFF to build one program per call.
option(KIT_TEST_MERGE "Build a folder's like test programs as one program" ON)
option(KIT_TEST_UNITY "Compile merged test programs' sources in batches" ON)
set(KIT_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity batch")
# Test programs whose sources reuse helper names in their anonymous
# namespaces; they compile source by source until the helpers are renamed.
set(KIT_TEST_NO_UNITY
  transport_camera_module_threads_test
  kit_tests_diag_quillon
  kit_tests_scanner_api_core_threads
  kit_tests_sim_type6
  kit_tests_sim_type7
)

# Target properties a folder may change after kit_test; a test whose
# properties differ from what kit_test set keeps its own program. Build
# steps (add_custom_command TARGET ... POST_BUILD) cannot be read back: a
# test that needs one says ALONE.
set(KIT_TEST_WATCHED_PROPERTIES
  COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES INCLUDE_DIRECTORIES
  LINK_LIBRARIES LINK_OPTIONS LINK_DIRECTORIES LINK_DEPENDS
  MANUALLY_ADDED_DEPENDENCIES SOURCES OUTPUT_NAME RUNTIME_OUTPUT_DIRECTORY
  CXX_STANDARD CXX_VISIBILITY_PRESET POSITION_INDEPENDENT_CODE
  UNITY_BUILD PRECOMPILE_HEADERS PRECOMPILE_HEADERS_REUSE_FROM DISABLE_PRECOMPILE_HEADERS)

function(_kit_test_snapshot name out)
  set(snapshot "")
  foreach(property IN LISTS KIT_TEST_WATCHED_PROPERTIES)
    get_target_property(value ${name} ${property})
    string(APPEND snapshot "${property}=${value}\n")
  endforeach()
  set(${out} "${snapshot}" PARENT_SCOPE)
endfunction()

function(_kit_test_configure name)
  target_compile_options(${name} PRIVATE ${KIT_TEST_CODE_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    KIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KIT_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  if(KIT_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM kit_test_pch)
  endif()
  # Tests that share a process start as in a process of their own: no capture handed out
  # (sensor/testing). Only programs that plug virtual scanners beside the models need it: decided
  # once every target is known (_kit_link_fresh_captures).
  if(NOT KIT_TEST_PROCESS_PER_TEST)
    set_property(GLOBAL APPEND PROPERTY KIT_SHARED_PROCESS_TESTS ${name})
  endif()
endfunction()

# Whether `target` links, itself or through its libraries, the model base (`sensor`, home of the
# memory of handed-out captures) and a virtual scanner (a `sim_` library, or one it loads by path).
function(_kit_links_models_and_scanners target out)
  set(pending ${target})
  set(seen "")
  set(models OFF)
  set(scanners OFF)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    if(current STREQUAL "sensor")
      set(models ON)
    elseif(current MATCHES "^sim_")
      set(scanners ON)
    endif()
    if(models AND scanners)
      break()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    # A virtual scanner loaded by path (the adapter stand-in) is a build dependency only.
    get_target_property(loaded ${current} MANUALLY_ADDED_DEPENDENCIES)
    if(loaded)
      list(APPEND links ${loaded})
    endif()
    foreach(link IN LISTS links)
      # A static library's private dependencies come as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  if(models AND scanners)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# Run once the whole tree is read: links the per-test forgetting into the test programs that
# share a process and plug virtual scanners beside the models. Platform, engine or crypto tests
# stay free of the sensor library.
function(_kit_link_fresh_captures)
  get_property(tests GLOBAL PROPERTY KIT_SHARED_PROCESS_TESTS)
  foreach(name IN LISTS tests)
    _kit_links_models_and_scanners(${name} plugs)
    if(plugs)
      target_link_libraries(${name} PRIVATE sensor_fresh_captures_per_test)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _kit_link_fresh_captures)

# How CTest runs a test program's tests. The normal tree runs every test in a
# process of its own (KIT_TEST_PROCESS_PER_TEST). A sanitizer process costs
# far more to start and end (the runtime maps its shadow memory, the leak
# checker scans the heap at exit: about half a CPU-second each under
# AddressSanitizer, more than most tests take), so the sanitizer trees run a
# program's tests together, split round-robin into KIT_TEST_SHARDS processes
# (GoogleTest's own sharding) that CTest runs side by side; each shard
# reports every test it ran, and a failure names the test. Every test still
# runs in every tree it ran in; only the process around it is shared.
if(KIT_SANITIZE OR KIT_TSAN)
  set(kit_process_per_test_default OFF)
else()
  set(kit_process_per_test_default ON)
endif()
option(KIT_TEST_PROCESS_PER_TEST "Run every test in a process of its own"
       ${kit_process_per_test_default})
set(KIT_TEST_SHARDS 1 CACHE STRING "Processes per test program when tests share processes")

# Builds `name` as part of the tree and registers its tests with CTest.
function(_kit_test_register name labels timeout)
  set_property(TARGET ${name} PROPERTY EXCLUDE_FROM_ALL OFF)
  _kit_test_batch(${name})
  if("threads" IN_LIST labels)
    add_dependencies(kit_threads_tests ${name})
  endif()
  add_dependencies(kit_tests ${name})
  get_target_property(fresh ${name} KIT_TEST_FRESH_PROCESS)
  if(KIT_TEST_PROCESS_PER_TEST OR fresh)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels};cpp" TIMEOUT ${timeout})
    return()
  endif()
  _kit_test_register_shards(${name} "${labels}" ${timeout})
endfunction()

# Registers `name` as its shard count of CTest tests, `name/<i>` for shard i,
# or `name` alone for one shard: KIT_TEST_SHARDS, or what the program's
# kit_test calls asked for (SHARDS) where its tests take minutes in all. A
# shard's tests run one after another: its timeout is four of the program's
# per-test timeouts. Programs split into shards start first (COST), so the
# longest runs do not end the stage.
function(_kit_test_register_shards name labels timeout)
  get_target_property(shards ${name} KIT_TEST_SHARDS)
  if(NOT shards)
    set(shards ${KIT_TEST_SHARDS})
  endif()
  math(EXPR last "${shards} - 1")
  math(EXPR shard_timeout "${timeout} * 4")
  foreach(index RANGE ${last})
    if(shards EQUAL 1)
      set(test ${name})
    else()
      set(test ${name}/${index})
    endif()
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES
      LABELS "${labels};cpp" TIMEOUT ${shard_timeout} COST ${shards}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# A test program of several sources compiles them in batches, as the
# libraries do, unless the folder asked otherwise (UNITY_BUILD set) or the
# program is listed in KIT_TEST_NO_UNITY.
function(_kit_test_batch name)
  get_target_property(sources ${name} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cc|cpp|cxx)$")
  list(LENGTH sources count)
  get_target_property(unity ${name} UNITY_BUILD)
  if(KIT_TEST_UNITY AND count GREATER 1 AND NOT unity AND NOT name IN_LIST KIT_TEST_NO_UNITY)
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KIT_TEST_UNITY_BATCH})
  endif()
endfunction()

function(kit_test name)
  cmake_parse_arguments(ARG "THREADS;ALONE;FRESH_PROCESS" "TIMEOUT;SHARDS" "SOURCES;DEPS;LABELS"
                        ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(labels ${ARG_LABELS})
  if(ARG_THREADS)
    list(APPEND labels threads)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  kit_never_installed(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  _kit_test_configure(${name})
  if(ARG_SHARDS)
    set_property(TARGET ${name} PROPERTY KIT_TEST_SHARDS ${ARG_SHARDS})
  endif()
  if(ARG_FRESH_PROCESS)
    set_property(TARGET ${name} PROPERTY KIT_TEST_FRESH_PROCESS ON)
  endif()
  if(NOT KIT_TEST_MERGE OR ARG_ALONE OR ARG_FRESH_PROCESS)
    _kit_test_register(${name} "${labels}" ${ARG_TIMEOUT})
    return()
  endif()
  # Outside `all` until the folder's end decides whether it is built alone.
  set_property(TARGET ${name} PROPERTY EXCLUDE_FROM_ALL ON)
  set(sources "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND sources ${source})
  endforeach()
  _kit_test_snapshot(${name} snapshot)
  set_target_properties(${name} PROPERTIES
    KIT_TEST_SOURCES "${sources}"
    KIT_TEST_DEPS "${ARG_DEPS}"
    KIT_TEST_LABELS "${labels}"
    KIT_TEST_TIMEOUT ${ARG_TIMEOUT}
    KIT_TEST_SNAPSHOT "${snapshot}")
  get_property(calls DIRECTORY PROPERTY KIT_TEST_CALLS)
  if(NOT calls)
    cmake_language(DEFER CALL _kit_test_finish_folder)
  endif()
  set_property(DIRECTORY APPEND PROPERTY KIT_TEST_CALLS ${name})
endfunction()

# Run at the end of each folder that called kit_test.
function(_kit_test_finish_folder)
  get_property(calls DIRECTORY PROPERTY KIT_TEST_CALLS)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/?tests$" "" folder "${folder}")
  string(MAKE_C_IDENTIFIER "kit_tests_${folder}" base)
  set(groups "")
  foreach(name IN LISTS calls)
    get_target_property(labels ${name} KIT_TEST_LABELS)
    get_target_property(timeout ${name} KIT_TEST_TIMEOUT)
    get_target_property(recorded ${name} KIT_TEST_SNAPSHOT)
    _kit_test_snapshot(${name} snapshot)
    if(NOT snapshot STREQUAL recorded)
      # The folder gave this test something of its own.
      message(VERBOSE "${name}: a program of its own")
      _kit_test_register(${name} "${labels}" ${timeout})
      continue()
    endif()
    set(group ${base})
    if(labels)
      list(JOIN labels "_" joined)
      string(APPEND group "_${joined}")
    endif()
    if(NOT timeout EQUAL 300)
      string(APPEND group "_t${timeout}")
    endif()
    string(MAKE_C_IDENTIFIER "${group}" group)
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(members_${group} "")
      set(labels_${group} "${labels}")
      set(timeout_${group} ${timeout})
    endif()
    list(APPEND members_${group} ${name})
  endforeach()
  foreach(group IN LISTS groups)
    set(members ${members_${group}})
    list(LENGTH members count)
    if(count EQUAL 1 OR TARGET ${group})
      foreach(name IN LISTS members)
        _kit_test_register(${name} "${labels_${group}}" ${timeout_${group}})
      endforeach()
      continue()
    endif()
    set(sources "")
    set(deps "")
    set(shards 0)
    foreach(name IN LISTS members)
      get_target_property(member_sources ${name} KIT_TEST_SOURCES)
      get_target_property(member_deps ${name} KIT_TEST_DEPS)
      get_target_property(member_shards ${name} KIT_TEST_SHARDS)
      list(APPEND sources ${member_sources})
      if(member_deps)
        list(APPEND deps ${member_deps})
      endif()
      if(member_shards GREATER shards)
        set(shards ${member_shards})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES sources)
    list(REMOVE_DUPLICATES deps)
    add_executable(${group} ${sources})
    kit_never_installed(${group})
    target_link_libraries(${group} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
    _kit_test_configure(${group})
    if(shards)
      set_property(TARGET ${group} PROPERTY KIT_TEST_SHARDS ${shards})
    endif()
    message(VERBOSE "${group}: ${members}")
    _kit_test_register(${group} "${labels_${group}}" ${timeout_${group}})
  endforeach()
endfunction()

# kit_fuzzer(NAME SOURCES ... [DEPS ...])
# A libFuzzer target, built only with KIT_FUZZ. Without it the same source is
# built as a small replay program that runs the corpus files given on the
# command line, so fuzz entry points always compile.
function(kit_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(KIT_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    kit_never_installed(${name})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCES})
    kit_never_installed(${name})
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
  kit_never_installed(${name})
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
