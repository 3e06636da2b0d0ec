# kit_gui_test(NAME SOURCES ... [DEPS ...])
# A GoogleTest program that needs a display. CTest runs the whole program as
# one test, under a private X server when xvfb-run is installed:
#   xvfb-run -a -s "-screen 0 1280x1024x24" <program>
# xvfb-run -a picks its display number racily, so GUI tests never run at the
# same time (RESOURCE_LOCK xvfb). Without xvfb-run the program runs as it is
# and its tests skip themselves when no display is there. In the sanitizer
# tree the leak checker ignores what GTK, GLib and fontconfig keep for the
# process's life. The accessibility bridge is switched off (NO_AT_BRIDGE):
# the tests need no screen reader, and it would open a D-Bus session.
find_program(KIT_XVFB_RUN xvfb-run)

function(kit_gui_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kit_never_installed(${name})
  add_dependencies(kit_tests ${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${KIT_TEST_CODE_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    KIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KIT_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  if(KIT_XVFB_RUN)
    add_test(NAME ${name}
      COMMAND ${KIT_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(lsan_options "suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan_gui.supp")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # wx and GTK are built without frame pointers: clang's fast unwinder stops
    # in them, before the frames the suppressions name.
    string(APPEND lsan_options ":fast_unwind_on_malloc=0")
  endif()
  set(environment "LSAN_OPTIONS=${lsan_options}" "NO_AT_BRIDGE=1")
  set_tests_properties(${name} PROPERTIES
    LABELS "gui;cpp" RESOURCE_LOCK xvfb TIMEOUT 300 ENVIRONMENT "${environment}")
endfunction()
