# kestrin_gl_test(NAME SOURCES ... DEPS ...): kestrin_test for tests that draw
# through Mesa. llvmpipe keeps allocations (JIT code among them) alive past
# exit, so these tests run with leak detection off; the later assignment wins
# over the shared test environment.
include_guard(GLOBAL)
function(kestrin_gl_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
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
  set(env ${KESTRIN_TEST_ENV}
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=0:suppressions=${CMAKE_SOURCE_DIR}/cmake/asan.supp")
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
