# Compiler flags, sanitizers and ccache for the whole tree.

find_program(KIT_CCACHE ccache)
if(KIT_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KIT_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KIT_CCACHE})
endif()

add_compile_options(-Wall -Wextra)

# Source names in debug information and log lines are relative to the tree,
# so nothing built (and later installed) names the folder it was built in,
# with or without ccache.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)

# lld links the ~250 test programs in a fraction of GNU ld's time.
option(KIT_LLD "Link with lld when it is installed" ON)
find_program(KIT_LLD_PROGRAM ld.lld)
if(KIT_LLD AND KIT_LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()

if(KIT_SANITIZE AND KIT_TSAN)
  message(FATAL_ERROR "KIT_SANITIZE and KIT_TSAN cannot be combined")
endif()

# Sanitizer trees favour build time: -O1 keeps the tests quick enough to run
# while compiling much faster than -O2, and line tables suffice for the
# sanitizers' stack traces.
if(KIT_SANITIZE OR KIT_TSAN)
  add_compile_options(-O1 -g1)
  # Every test runs in a process of its own, and a position-independent
  # AddressSanitizer program spends half its start (~0.4 of 0.8 CPU-s) on
  # half a million load-time relocations. The sanitizer trees build only
  # programs that tests run, none of them installed: link them at a fixed
  # address.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

if(KIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Shared libraries and modules link with no symbol left undefined, except
# where clang's sanitizer runtimes are linked into the programs only: there
# the libraries' sanitizer calls resolve against the program that loads them.
set(KIT_NO_UNDEFINED_LINK_OPTION -Wl,--no-undefined)
if((KIT_SANITIZE OR KIT_TSAN) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KIT_NO_UNDEFINED_LINK_OPTION "")
endif()

if(KIT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KIT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KIT_FUZZ needs clang (CXX=clang++)")
  endif()
  # Instrument everything for coverage; only fuzz targets link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Deliverables export only what they mean to; everything else stays hidden.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(KIT_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: benchmarks are skipped")
    set(KIT_BENCH OFF)
  endif()
endif()
