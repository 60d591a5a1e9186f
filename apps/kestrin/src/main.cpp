#include <malloc.h>

#include <csignal>

#include "cli.hpp"
#include "vornet-base/huge_pages.hpp"
#include "window/module.hpp"

int main(int argc, char** argv) {
  // A closed pipe on standard output must end a write with an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  return vornet::cli::run_cli(argc, argv,
                              {[argv](const vornet::cli::LaunchOptions& o) {
                                 vornet::prefer_huge_pages(argv);
                                 // Blocks of a megabyte and more (the tiles the PDF helpers
                                 // send, page rasters, decoded pictures) are mapped for each
                                 // use and given back when freed. Left to itself the C library
                                 // raises that threshold at the first such block freed and
                                 // keeps the later ones in its heaps, where they stay counted
                                 // in the viewer's memory long after the view has settled.
                                 // Smaller ones stay in the heap: mapping each of those afresh
                                 // made the tiles around the view come a second later.
                                 mallopt(M_MMAP_THRESHOLD, 1 << 20);
                                 // Before the module loads and any thread starts.
                                 auto early = vornet::window_module::start_early(o);
                                 return vornet::window_module::run(o, std::move(early));
                               },
                               [] {
                                 // Stills draw through GL there too.
                                 vornet::window_module::keep_driver_cache_fitting();
                                 return vornet::window_module::run_windowless();
                               }});
}
