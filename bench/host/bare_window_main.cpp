// The bare window as a program of its own that links SDL alone: beside it,
// host-bench's `--bare-window` (the same window from a program that loads
// every library the viewer links) shows what those libraries cost a start.
#include "bare_window.hpp"

int main() {
  return host_bench::bare_window([](const char*) {});
}
