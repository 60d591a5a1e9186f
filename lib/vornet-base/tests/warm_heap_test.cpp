#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstdlib>

#include "vornet-base/warm_heap.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The warming goes on only while it is told to, step by step, and says how
// much it touched; it never touches more than asked.
TEST(WarmHeap, TouchesOnlyWhileToldToAndNoMoreThanAsked) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator replaces the heap, which then keeps nothing warmed";
#else
  struct Case {
    std::size_t bytes;
    int steps_allowed;  // go_on answers yes this many times
    std::size_t touched;
  };
  const Case cases[] = {
      {4 * kMiB, 0, 0},
      {4 * kMiB, 3, 3 * 64 * 1024},
      {1 * kMiB, 100, 1 * kMiB},
      {0, 100, 0},
  };
  for (const Case& c : cases) {
    int asked = 0;
    const std::size_t touched = vornet::warm_heap(c.bytes, [&] { return asked++ < c.steps_allowed; });
    vornet::let_heap_shrink();
    EXPECT_EQ(touched, c.touched) << c.bytes << " bytes, " << c.steps_allowed << " steps";
  }
#endif
}

// What was touched stays in the heap, free for the next allocations, instead
// of going back to the system as the heap's top is freed (then every later
// allocation would have to be backed afresh).
TEST(WarmHeap, TheTouchedMemoryStaysInTheHeapForLaterAllocations) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator replaces the heap";
#else
  const std::size_t before = mallinfo2().fordblks;
  const std::size_t touched = vornet::warm_heap(16 * kMiB, [] { return true; });
  ASSERT_EQ(touched, 16 * kMiB);
  std::free(std::malloc(64));
  EXPECT_GE(mallinfo2().fordblks, before + 15 * kMiB) << "the warmed memory was given back";
  vornet::let_heap_shrink();
  malloc_trim(0);
#endif
}

}  // namespace
