// Writes a small BIMx book built by the test kit, for the window tests to
// open: two sheets with their pixel patterns, with `--library` the library
// linked book whose first sheet publishes links, labels, a schedule row and
// zones, with `--complete` the building whose model carries walls, a slab,
// a glazed window and a plan placed at its storey, or with `--sheets N` N
// small sheets (a browser list longer than the window); `--sited` is the
// complete building with the project's published place (Budapest, north,
// UTC offset and summer time), so its sun can follow a date and time.
// Usage: window-kit-book [--library | --complete | --sited | --sheets N] OUT.bimx
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "kit/bimx_book.hpp"
#include "kit/complete_book.hpp"
#include "kit/linked_book.hpp"

int main(int argc, char** argv) {
  const std::string_view flag = argc >= 3 ? std::string_view(argv[1]) : std::string_view();
  const bool library = flag == "--library" && argc == 3, complete = flag == "--complete" && argc == 3;
  const bool sited = flag == "--sited" && argc == 3;
  const long sheets = flag == "--sheets" && argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (argc != 2 && !library && !complete && !sited && !(sheets > 0 && sheets <= 1000)) {
    std::fprintf(stderr, "usage: window-kit-book [--library | --complete | --sited | --sheets N] OUT.bimx\n");
    return 2;
  }
  auto book = library             ? kit::book::linked_book()
              : complete || sited ? kit::book::complete::book()
                                  : kit::book::small_sheets(sheets > 0 ? static_cast<std::uint32_t>(sheets) : 2);
  if (sited) book.project = kit::book::Project{};
  const auto bytes = kit::book::bxpk(book);
  std::ofstream out(argv[argc - 1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
