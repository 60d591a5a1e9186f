#pragma once
// Peak heap use of a stretch of work, for benchmarks that report memory. Linking
// the counter replaces the global operator new and delete of the program.
#include <cstdint>

namespace bench_heap {

// Starts a measurement: the current live bytes become the base of the peak.
std::int64_t begin();
// The highest live bytes above `base` since `begin`.
std::int64_t peak_since(std::int64_t base);

}  // namespace bench_heap
