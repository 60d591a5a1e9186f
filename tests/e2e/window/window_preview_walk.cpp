// Opens a PDF of many pages, each filled with a colour of its own, in the real
// window with the content browser's thumbnail grid showing. Once the first
// page is on screen and the first preview has come, the previews of every
// page are made while nothing is done in the window: the walk ends with every
// page's preview, and each preview is a picture of its own page (its colour);
// the previews of the rows off screen are held compact (a quarter of their
// pixels' size at most, all together); and the window draws a frame only for
// previews of rows on screen, not for each preview made (at most half as
// many frames as pages).
// Usage: window-preview-walk PAGES.pdf
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "coloured_pages.hpp"
#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"

using namespace vornet;
using Clock = std::chrono::steady_clock;

namespace {

enum class Step : std::uint8_t { Opening, Walking, Done };

// Whether the picture's middle has the page's colour.
bool shows_page(const document::Raster& image, std::uint32_t page) {
  if (image.width == 0 || image.height == 0) return false;
  const std::size_t at = (std::size_t{image.height} / 2 * image.width + image.width / 2) * 3;
  const auto want = coloured_pages::colour(page);
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(image.pixels[at + c]) - int(want[c])) > 4) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto launch = file_launch(argc, argv, "window-preview-walk PAGES.pdf");
  if (!launch) return launch.error();
  drive_json::Json report;
  bool failed = false;
  Step step = Step::Opening;
  int frames = 0, walk_frames = 0;
  Clock::time_point walk_from;
  window_drive::Timers timers("preview walk");
  window_drive::Drive<Step> drive{"window_preview_walk::drive", "preview walk drive", Clock::now(), report, failed,
                                  step, false};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    engine::Waker waker = app.waker();
    const engine::App* running = &app;
    window_drive::add_drive(app, drive, [&, waker, running](engine::World&, host::HostView& h, engine::Redraw& redraw,
                                                   const window_drive::Fail& fail) {
      ++frames;
      auto& application = *h.app;
      const auto& state = application.state();
      const auto& project = state.reader.project();
      switch (step) {
        case Step::Opening: {
          redraw.request(std::chrono::milliseconds(30), "preview walk drive");
          const bool shown = !state.home && state.reader.idle() && host::sheet_showing(h) && project && project->browser;
          const bool first = shown && std::ranges::any_of(project->browser->items(), [](const auto& item) {
            return std::holds_alternative<app::browser::Loaded>(item.second.state);
          });
          // The rows off screen are made without the pauses that keep a
          // resting viewer's walk to a small share of a core.
          application.set_thumbnail_share(1);
          if (first) {
            report["rows"] = project->browser->items().size();
            walk_from = Clock::now();
            walk_frames = frames;
            step = Step::Walking;
            // Nothing but the previews wakes the window from here; this
            // timer ends a walk that never does.
            timers.start(waker, std::chrono::seconds(150));
          } else if (frames > 6000) {
            return fail("the document never showed its first preview");
          }
          break;
        }
        case Step::Walking: {
          if (timers.woke(running->wake_log())) return fail("the previews never all came");
          if (application.browser_thumbnails_pending()) break;
          const auto& browser = *project->browser;
          const auto& visible = browser.visible();
          report["walk_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - walk_from).count();
          report["walk_frames"] = frames - walk_frames;
          report["shown_rows"] = visible.size();
          // What the previews of the rows off screen hold, beside their pixels' size.
          std::uint64_t held = 0, decoded = 0;
          int loaded = 0;
          for (const auto& [row, item] : browser.items()) {
            const auto* done = std::get_if<app::browser::Loaded>(&item.state);
            if (!done) continue;
            ++loaded;
            if (std::ranges::find(visible, row) != visible.end()) continue;
            held += done->preview->image.pixels.capacity() + done->preview->packed.bytes.capacity();
            if (application.browser_preview_shown(row)) held += done->preview->bytes;
            decoded += done->preview->bytes;
          }
          report["loaded"] = loaded;
          report["held_off_screen"] = held;
          report["pixels_off_screen"] = decoded;
          int right = 0;
          for (const auto& [row, item] : browser.items())
            if (auto picture = application.browser_preview(row))
              right += shows_page(picture->image, static_cast<std::uint32_t>(row)) ? 1 : 0;
          report["right_pictures"] = right;
          step = Step::Done;
          redraw.exit();
          break;
        }
        case Step::Done: break;
      }
    });
  };
  auto stopped = run_window(*launch, hooks);
  timers.join();
  if (stopped) return *stopped;
  std::printf("%s\n", report.dump().c_str());
  if (failed) return 1;
  const int rows = report.value("rows", 0);
  bool ok = rows > 0 && report.value("loaded", -1) == rows && report.value("right_pictures", -1) == rows;
  ok = ok && report.value("held_off_screen", std::uint64_t{1}) * 4 <= report.value("pixels_off_screen", std::uint64_t{0});
  ok = ok && report.value("walk_frames", rows) * 2 <= rows;
  return ok ? 0 : 1;
}
