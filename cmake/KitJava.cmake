# Java classes, JNI libraries and JUnit 5 tests run by CTest.

find_package(Java 17 COMPONENTS Development REQUIRED)
# Find the JNI headers of the JDK whose javac we use, not some other JDK.
if(NOT DEFINED ENV{JAVA_HOME})
  file(REAL_PATH ${Java_JAVAC_EXECUTABLE} kit_javac)
  get_filename_component(kit_java_bin ${kit_javac} DIRECTORY)
  get_filename_component(JAVA_HOME ${kit_java_bin} DIRECTORY)
endif()
# The natives only need the headers: the JVM loads them, they link nothing.
find_package(JNI REQUIRED COMPONENTS JVM)
include(UseJava)

find_file(KIT_JUNIT_CONSOLE junit-platform-console-standalone.jar
  PATHS /usr/share/java NO_DEFAULT_PATH REQUIRED)

# kit_java_jar(NAME SOURCES ... [HEADERS_TARGET name])
# Compiles Java sources into NAME.jar. With HEADERS_TARGET, javac -h writes
# the JNI headers, and the INTERFACE target `name` puts them on the include
# path: natives that include them are checked against the Java signatures.
function(kit_java_jar name)
  cmake_parse_arguments(ARG "" "HEADERS_TARGET" "SOURCES;INCLUDE_JARS" ${ARGN})
  if(ARG_HEADERS_TARGET)
    add_jar(${name} SOURCES ${ARG_SOURCES} INCLUDE_JARS ${ARG_INCLUDE_JARS}
      GENERATE_NATIVE_HEADERS ${ARG_HEADERS_TARGET}
        DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/jni_headers)
  else()
    add_jar(${name} SOURCES ${ARG_SOURCES} INCLUDE_JARS ${ARG_INCLUDE_JARS})
  endif()
endfunction()

# kit_jni_library(NAME SOURCES ... HEADERS_TARGET h [DEPS ...] [VERSION_SCRIPT file])
# A shared library of JNI natives: only Java_* symbols are exported, or those
# VERSION_SCRIPT names.
function(kit_jni_library name)
  cmake_parse_arguments(ARG "" "HEADERS_TARGET;OUTPUT_NAME;VERSION_SCRIPT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_VERSION_SCRIPT)
    set(ARG_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/jni_exports.map)
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${JNI_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_HEADERS_TARGET} ${ARG_DEPS})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${ARG_VERSION_SCRIPT} ${KIT_NO_UNDEFINED_LINK_OPTION})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ARG_VERSION_SCRIPT})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
endfunction()

# kit_junit_test(NAME SOURCES ... JARS ... LIBRARY_DIRS ... [DEPENDS ...])
# Compiles JUnit 5 test classes and registers one CTest test that runs them
# with the console launcher in a real JVM, loading the JNI libraries from
# LIBRARY_DIRS.
function(kit_junit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;JARS;LIBRARY_DIRS;DEPENDS" ${ARGN})
  set(jar_files)
  foreach(j IN LISTS ARG_JARS)
    get_target_property(f ${j} JAR_FILE)
    list(APPEND jar_files ${f})
  endforeach()
  add_jar(${name} SOURCES ${ARG_SOURCES} INCLUDE_JARS ${ARG_JARS} ${KIT_JUNIT_CONSOLE})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  get_target_property(test_jar ${name} JAR_FILE)
  list(JOIN ARG_LIBRARY_DIRS ":" libpath)
  list(JOIN jar_files ":" cp)
  add_test(NAME ${name}
    COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=${libpath}
      -Dkit.source.dir=${PROJECT_SOURCE_DIR}
      -jar ${KIT_JUNIT_CONSOLE} --disable-banner --details=summary --fail-if-no-tests
      -cp ${test_jar}:${cp} --scan-classpath ${test_jar})
  set_tests_properties(${name} PROPERTIES LABELS "java" TIMEOUT 600)
endfunction()
