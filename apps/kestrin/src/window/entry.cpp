// The window module's one exported function: the windowed viewer behind the
// command line's window runner. Nothing may be thrown across it.
#include <exception>
#include <string>

#include "window/workers_end.hpp"

#include "cli.hpp"
#include "host/host.hpp"
#include "vornet-engine/app.hpp"
#include "vornet-pdf/helper.hpp"
#include "window/early_start.hpp"

namespace {

// The connection opened before the module loaded is the window's; the helpers
// started then serve the first launches of their command here.
void take_over(vornet::window_module::EarlyStart* early) {
  if (early == nullptr) return;
  if (early->display.valid()) vornet::engine::App::take_early_display(early->display);
  if (!early->helpers.valid()) return;
  const vornet_pdf::helper::HelperCommand command{early->program, early->arguments};
  for (const auto& h : early->helpers.get())
    vornet_pdf::helper::keep_launched(command, vornet_pdf::helper::Launched::adopt({h.pid, h.requests, h.replies}));
  early->helpers = {};
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int kestrin_window_run(const vornet::cli::LaunchOptions* options,
                                                                  vornet::window_module::EarlyStart* early,
                                                                  std::string* error) {
  try {
    take_over(early);
    auto ran = vornet::host::run(*options);
    vornet::window_module::let_workers_end();
    if (ran) return 0;
    *error = ran.error().text;
  } catch (const std::exception& e) {
    *error = std::string("internal failure: ") + e.what();
  } catch (...) {
    *error = "internal failure";
  }
  return 1;
}
