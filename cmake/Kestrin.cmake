# Shared build rules: warnings, sanitizers and the helpers every folder uses.

set(KESTRIN_WARNINGS -Wall -Wextra -Wpedantic)
if(KESTRIN_WERROR)
  list(APPEND KESTRIN_WARNINGS -Werror)
endif()

if(KESTRIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(KESTRIN_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:suppressions=${CMAKE_SOURCE_DIR}/cmake/asan.supp"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "KESTRIN_SAMPLES_DIR=${KESTRIN_SAMPLES_DIR}"
  "KESTRIN_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "KESTRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# kestrin_library(NAME SOURCES a.cpp ... DEPS lib ...)
# A static library whose public headers live in include/.
function(kestrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${KESTRIN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kestrin_test(NAME SOURCES a.cpp ... DEPS lib ... [ENV NAME=VALUE ...])
# A GoogleTest executable whose cases are registered with CTest one by one;
# ENV entries are added after the shared test environment and win over it.
function(kestrin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTRIN_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    KESTRIN_SAMPLES_DIR="${KESTRIN_SAMPLES_DIR}"
    KESTRIN_BUILD_DIR="${CMAKE_BINARY_DIR}"
    KESTRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Each test runs as `env NAME=VALUE... test-binary`: a list of variables does
  # not survive being handed through the test discovery as one property value.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${KESTRIN_TEST_ENV};${ARG_ENV}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# kestrin_bench(NAME SOURCES a.cpp ... DEPS lib ...)
# A Google Benchmark executable, built only with KESTRIN_BENCH (the release preset).
function(kestrin_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KESTRIN_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTRIN_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    KESTRIN_SAMPLES_DIR="${KESTRIN_SAMPLES_DIR}"
    KESTRIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  set_property(GLOBAL APPEND PROPERTY KESTRIN_BENCHES ${name})
endfunction()
