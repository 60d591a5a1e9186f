// Writes a small BIMx book built by the test kit, for the window tests to
// open: two sheets with their pixel patterns, with `--library` the library
// linked book whose first sheet publishes links, labels, a schedule row and
// zones, or with `--complete` the building whose model carries walls, a slab,
// a glazed window and a plan placed at its storey.
// Usage: window-kit-book [--library | --complete] OUT.bimx
#include <cstdio>
#include <fstream>
#include <string_view>

#include "kit/bimx_book.hpp"
#include "kit/complete_book.hpp"
#include "kit/linked_book.hpp"

int main(int argc, char** argv) {
  const std::string_view flag = argc == 3 ? std::string_view(argv[1]) : std::string_view();
  const bool library = flag == "--library", complete = flag == "--complete";
  if (argc != 2 && !library && !complete) {
    std::fprintf(stderr, "usage: window-kit-book [--library | --complete] OUT.bimx\n");
    return 2;
  }
  const auto book = library ? kit::book::linked_book() : complete ? kit::book::complete::book() : kit::book::small_sheets(2);
  const auto bytes = kit::book::bxpk(book);
  std::ofstream out(argv[argc - 1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
