// The window module's one exported function: the windowed viewer behind the
// command line's window runner. Nothing may be thrown across it.
#include <exception>
#include <string>

#include "window/workers_end.hpp"

#include "cli.hpp"
#include "host/host.hpp"

extern "C" [[gnu::visibility("default")]] int kestrin_window_run(const vornet::cli::LaunchOptions* options,
                                                                  std::string* error) {
  try {
    auto ran = vornet::host::run(*options);
    vornet::window_module::let_workers_end();
    if (ran) return 0;
    *error = ran.error();
  } catch (const std::exception& e) {
    *error = std::string("internal failure: ") + e.what();
  } catch (...) {
    *error = "internal failure";
  }
  return 1;
}
