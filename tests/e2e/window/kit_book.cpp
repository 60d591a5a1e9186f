// Writes a small BIMx book built by the test kit, for the window tests to
// open: two sheets with their pixel patterns, or with `--library` the library
// linked book whose first sheet publishes links, labels, a schedule row and
// zones.
// Usage: window-kit-book [--library] OUT.bimx
#include <cstdio>
#include <fstream>
#include <string_view>

#include "kit/bimx_book.hpp"
#include "kit/linked_book.hpp"

int main(int argc, char** argv) {
  const bool library = argc == 3 && std::string_view(argv[1]) == "--library";
  if (argc != 2 && !library) {
    std::fprintf(stderr, "usage: window-kit-book [--library] OUT.bimx\n");
    return 2;
  }
  const auto bytes = kit::book::bxpk(library ? kit::book::linked_book() : kit::book::small_sheets(2));
  std::ofstream out(argv[argc - 1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
