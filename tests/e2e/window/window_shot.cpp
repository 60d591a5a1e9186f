// Runs the real window host on a file and takes one screenshot through the
// host's own presentation path once the file is shown and the frames have
// settled, then closes the window the orderly way.
// Usage: window-shot FILE OUT.png [--model | --sheet INDEX]
// Prints one JSON line: the window's size and, for a sheet, where it was drawn;
// "drawn" says whether the interface painted the sheet tiles or the 3D view's
// picture at all (false while its panel does not draw them yet).
// Exit: 0 shown and captured, 1 failure, 77 no display or no OpenGL 4.5.
#include <cstdio>
#include <cstring>
#include <fstream>

#include <gui/context.hpp>
#include <gui/shape.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "painted.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"
#include "vornet-image/png.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/host.hpp"
#include "vornet-sheets/viewport.hpp"

using namespace vornet;

namespace {

using window_drive::draws_texture;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window-shot FILE OUT.png [--model|--sheet INDEX]\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  const std::string out = argv[2];
  if (argc == 5) options.occurrence = cli::Occurrence{std::strcmp(argv[3], "--model") == 0 ? cli::OccurrenceKind::Model
                                                                                         : cli::OccurrenceKind::Sheet,
                                                     std::stoull(argv[4])};
  drive_json::Json report;
  bool captured = false;
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_shot::take",
                   [&, settled = 0, undrawn_since = std::optional<std::chrono::steady_clock::time_point>(),
                    asked = false](engine::World& w) mutable {
                     auto h = host::host_view(w);
                     if (!h.viewer || asked) return;
                     // The help card a model opens with covers the view: it is
                     // dismissed, as its Dismiss button does, before the shot.
                     if (h.app->state().model.help.open)
                       h.app->dispatch(app::application::command::ModelHelp{4});
                     const auto& reader = h.app->state().reader;
                     const bool model = h.app->state().model_view;
                     const bool drawn = model ? draws_texture(h.painted, h.model_viewport.texture)
                                              : host::sheet_settled(h);
                     const bool ready = !h.app->state().home && reader.idle() && !host::sheet_busy(h) &&
                                        (!model || host::model_detail_settled(h));
                     // Settled: shown and drawn, and a few frames drawn since. A
                     // panel that never draws the content is given five seconds.
                     if (!ready || drawn) undrawn_since.reset();
                     else if (!undrawn_since) undrawn_since = std::chrono::steady_clock::now();
                     const bool given_up =
                         undrawn_since && std::chrono::steady_clock::now() - *undrawn_since > std::chrono::seconds(5);
                     settled = ready && (drawn || given_up) ? settled + 1 : 0;
                     // The renderer's own picture of the same camera, read from its target.
                     if (settled == 19 && h.app->state().model_view)
                       if (auto picture = render::capture_model(w)) {
                         auto png = image::encode_png(picture->rgba, picture->width, picture->height, 4);
                         std::ofstream(out + ".model.png", std::ios::binary)
                             .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
                       }
                     if (settled < 20) {
                       w.res<engine::Redraw>().request(std::chrono::milliseconds(30), "window shot waits");
                       return;
                     }
                     asked = true;
                     if (auto rect = host::sheet_placed_px(h))
                       report["sheet"] = {rect->min.x, rect->min.y, rect->width(), rect->height()};
                     report["model"] = model;
                     report["drawn"] = drawn;
                     if (h.desk) {
                       const float ppp = h.context ? h.context->pixels_per_point() : 1.0f;
                       const gui::Rect area = host::content_area(h);
                       report["view"] = {area.min.x * ppp, area.min.y * ppp, area.width() * ppp, area.height() * ppp};
                     }
                     report["shown"] = model ? "model" : h.app->state().reader.shown_sheet() ? "sheet" : "none";
                     const auto& bridge = w.res<render::ModelBridge>();
                     report["viewport"] = {bridge.viewport_width, bridge.viewport_height, bridge.samples};
                     report["render_scale"] = host::render_scale(h);
                     engine::World* world = &w;
                     w.res<engine::Presenter>().request_screenshot(
                         7, [&, world](std::uint64_t id, std::expected<engine::Screenshot, std::string> shot) {
                           if (!shot || id != 7) {
                             std::fprintf(stderr, "screenshot: %s\n", shot ? "wrong identity" : shot.error().c_str());
                           } else {
                             auto png = image::encode_png(shot->rgba, shot->width, shot->height, 4);
                             std::ofstream(out, std::ios::binary)
                                 .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
                             report["width"] = shot->width;
                             report["height"] = shot->height;
                             captured = true;
                           }
                           world->res<engine::Redraw>().exit();
                         });
                     w.res<engine::Redraw>().now("screenshot");
                   });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  std::printf("%s\n", report.dump().c_str());
  return captured ? 0 : 1;
}
