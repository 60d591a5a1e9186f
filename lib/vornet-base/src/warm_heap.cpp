#include "vornet-base/warm_heap.hpp"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vornet {

namespace {

// Below the least threshold above which the allocator maps each block on its
// own (128 KiB unless a program raised it): these blocks come from the heap.
constexpr std::size_t kStep = 64 << 10;
// The allocator's own threshold (with the mapping threshold fixed, as the
// viewer fixes it, it no longer moves).
constexpr int kUsualTrimThreshold = 128 << 10;

}  // namespace

std::size_t warm_heap(std::size_t bytes, const std::function<bool()>& go_on) {
  if (bytes == 0) return 0;
  // The heap gives back the free memory at its top only beyond this much.
  // (Not a padding of every heap: each thread's heap would be made larger.)
  if (mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes) + kUsualTrimThreshold) == 0) return 0;
  std::vector<void*> blocks;
  blocks.reserve(bytes / kStep + 1);
  std::size_t touched = 0;
  while (touched < bytes && go_on()) {
    void* block = std::malloc(kStep);
    if (block == nullptr) break;
    std::memset(block, 0, kStep);
    blocks.push_back(block);
    touched += kStep;
  }
  // Freed from the top down, they join the heap's free top, which it keeps.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  return touched;
}

void let_heap_shrink() { (void)mallopt(M_TRIM_THRESHOLD, kUsualTrimThreshold); }

}  // namespace vornet
