# kestrin_gl_test(NAME SOURCES ... DEPS ...): kestrin_test for tests that draw
# through Mesa. llvmpipe keeps allocations (JIT code among them) alive past
# exit, so these tests run with leak detection off; the later assignment wins
# over the shared test environment.
include_guard(GLOBAL)
function(kestrin_gl_test name)
  kestrin_test(${name} ${ARGN}
    ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=0:suppressions=${CMAKE_SOURCE_DIR}/cmake/asan.supp")
endfunction()
