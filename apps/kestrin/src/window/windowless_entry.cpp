// The windowless module's one exported function: the agent session over
// standard input and output. Nothing may be thrown across it.
#include <exception>
#include <string>

#include "window/workers_end.hpp"

#include "host/headless.hpp"

extern "C" [[gnu::visibility("default")]] int kestrin_windowless_run(std::string* error) {
  try {
    auto ran = vornet::host::headless::run(0, 1);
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
