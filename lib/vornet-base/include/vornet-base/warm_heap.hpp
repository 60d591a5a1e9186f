#pragma once
// Memory the allocator takes fresh from the system costs a page fault on its
// first touch, and on a virtual machine that fault (the host backing the
// page) costs ten to forty times the writing of the same bytes once backed:
// the window's first frame grew the main heap by about 32 MiB (the driver's
// textures and buffers, the tiles, the interface) and spent a fifth of its
// main thread's time in those faults. The main thread waits for the graphics
// driver's load before that frame anyway: it backs the heap meanwhile, and
// the heap keeps that memory until the frame has been shown.
#include <cstddef>
#include <functional>

namespace vornet {

// Touches up to `bytes` of fresh memory at the top of the calling thread's
// heap (it should be the main thread: the first frame's allocations come
// from the main heap), in steps, as long as `go_on()` says so before each
// step, and keeps it there for later allocations instead of giving it back;
// returns how many bytes were touched (none when the allocator cannot be told
// to keep them).
std::size_t warm_heap(std::size_t bytes, const std::function<bool()>& go_on);

// Lets the heap give back the memory `warm_heap` kept once it is free again
// (the allocator's usual padding).
void let_heap_shrink();

}  // namespace vornet
