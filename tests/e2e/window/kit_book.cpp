// Writes a small BIMx book built by the test kit (two sheets with their
// pixel patterns), for the window test to open.
// Usage: window-kit-book OUT.bimx
#include <cstdio>
#include <fstream>

#include "kit/bimx_book.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-kit-book OUT.bimx\n");
    return 2;
  }
  const auto bytes = kit::book::bxpk(kit::book::small_sheets(2));
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
