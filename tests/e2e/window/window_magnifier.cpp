// The measuring magnifier in the real window, driven through SDL's own event
// queue on a PDF sheet: a click gives the sheet the keyboard, M starts
// measuring, the pointer rests on ink, and the loupe beside the pointer shows
// the sheet's own pixels around the aimed pixel, 8 screen pixels each; L
// switches to the lens at the pointer, which shows them too. The screenshots'
// cells are compared with the patch the magnifier read from the sheet.
// Usage: window-magnifier FILE.pdf [OUT_FOLDER]   (OUT_FOLDER: the captures, as PPM)
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"
#include "vornet-sheets/magnifier.hpp"

using namespace vornet;

namespace {

using namespace window_events;

enum class Step : std::uint8_t { Opening, Settling, Measure, Measuring, FindInk, Beside, ShotBeside, Lens, ShotLens, Done };

const std::uint8_t* pixel(const engine::Screenshot& shot, long x, long y) {
  if (x < 0 || y < 0 || x >= long(shot.width) || y >= long(shot.height)) return nullptr;
  return &shot.rgba[(std::size_t(y) * shot.width + std::size_t(x)) * 4];
}

void save_ppm(const engine::Screenshot& shot, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%u %u\n255\n", shot.width, shot.height);
  for (std::size_t i = 0; i < std::size_t(shot.width) * shot.height; ++i) std::fwrite(&shot.rgba[i * 4], 1, 3, f);
  std::fclose(f);
}

// Compares the cells of a painted patch (n x n cells of 8 points, top-left at
// `corner` in points) with the patch's pixels: each cell's middle pixel on
// screen has the patch pixel's colour. Cells on the rows and columns within
// `skip` of the middle one (the aim marks cross them) and cells outside the
// round glass are left out.
drive_json::Json compare_cells(const engine::Screenshot& shot, const render::sheets::Patch& patch, gui::Vec2 corner,
                             float ppp, int skip) {
  const int n = int(2 * patch.radius + 1), mid = int(patch.radius);
  const float half = float(n) * 4;
  int compared = 0, matched = 0, inked = 0, paper = 0;
  for (int row = 0; row < n; ++row)
    for (int col = 0; col < n; ++col) {
      if (std::abs(row - mid) <= skip || std::abs(col - mid) <= skip) continue;
      const float cx = corner.x + 8.0f * float(col) + 4.0f, cy = corner.y + 8.0f * float(row) + 4.0f;
      if (std::hypot(cx - (corner.x + half), cy - (corner.y + half)) > half - 8) continue;
      const auto& want = patch.pixels[std::size_t(row * n + col)];
      const auto* got = pixel(shot, std::lround(cx * ppp), std::lround(cy * ppp));
      if (!want || !got) continue;
      ++compared;
      const int d = std::max({std::abs(int(got[0]) - (*want)[0]), std::abs(int(got[1]) - (*want)[1]),
                              std::abs(int(got[2]) - (*want)[2])});
      if (d <= 12) ++matched;
      const int low = std::min({(*want)[0], (*want)[1], (*want)[2]});
      if (low < 128) ++inked;
      if (low > 200) ++paper;
    }
  return {{"compared", compared}, {"matched", matched}, {"ink_cells", inked}, {"paper_cells", paper}};
}

bool cells_hold(const drive_json::Json& c, int least) {
  return c.value("compared", 0) >= least && c.value("matched", 0) == c.value("compared", 0) && c.value("ink_cells", 0) > 0 &&
         c.value("paper_cells", 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-magnifier FILE.pdf [OUT_FOLDER]\n");
    return 2;
  }
  std::error_code missing;
  if (!std::filesystem::exists(argv[1], missing)) {
    std::fprintf(stderr, "skipped: no %s\n", argv[1]);
    return 77;
  }
  const std::string out = argc > 2 ? argv[2] : "";
  cli::LaunchOptions options;
  options.project = argv[1];
  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0;
  gui::Vec2 aim_px;                        // the pointer, physical pixels
  std::optional<engine::Screenshot> shot;  // the last capture asked for
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_magnifier::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.sheets || step == Step::Done) return;
      ++frames;
      auto& redraw = w.res<engine::Redraw>();
      redraw.request(std::chrono::milliseconds(30), "magnifier drive");
      const auto& state = h.app->state();
      const auto placed = host::sheet_placed_px(h);
      const float ppp = engine::window_control(w)->scale();
      auto fail = [&](std::string why) {
        report["failure"] = std::move(why);
        step = Step::Done;
        redraw.exit();
      };
      auto capture = [&] {
        shot.reset();
        w.res<engine::Presenter>().request_screenshot(
            1, [&](std::uint64_t, std::expected<engine::Screenshot, std::string> got) {
              if (got) shot = std::move(*got);
              else report["screenshot"] = got.error();
            });
      };
      // The newest patch of the radius asked for, once the window has shown it.
      auto patch_of = [&](std::uint32_t radius) -> const render::sheets::Patch* {
        const auto& p = host::sheet_magnifier(h)->current();
        return p && p->radius == radius ? &*p : nullptr;
      };
      // Whether a patch is centred under the pointer: the pixel of the finest
      // level under it, give or take the 8 points within which aiming snaps
      // to the drawing's own points.
      auto under_pointer = [&](const render::sheets::Patch& patch) {
        const auto size = state.reader.shown_sheet()->display_size(0);
        const double ax = (aim_px.x + 0.5 - placed->min.x) / placed->width() * size.width;
        const double ay = (aim_px.y + 0.5 - placed->min.y) / placed->height() * size.height;
        const double reach = 8.0 * ppp * double(size.width) / placed->width() + 1.5;
        report["pointer_pixel"] = {ax, ay};
        return std::abs(double(patch.centre.x) + 0.5 - ax) <= reach && std::abs(double(patch.centre.y) + 0.5 - ay) <= reach;
      };
      if (frames > 6000) fail("timed out in step " + std::to_string(int(step)));
      switch (step) {
        case Step::Opening:
          if (!state.home && state.reader.idle() && host::sheet_showing(h) && placed) step = Step::Settling, frames = 0;
          break;
        case Step::Settling:
          if (host::sheet_settled(h) && frames > 20) {
            // A click on the sheet gives the canvas the keyboard.
            push_click(int(placed->center().x / ppp), int(placed->center().y / ppp));
            step = Step::Measure, frames = 0;
          }
          break;
        case Step::Measure:
          if (frames == 5) push_key(SDLK_m, SDL_SCANCODE_M, "m"), step = Step::Measuring, frames = 0;
          break;
        case Step::Measuring:
          if (frames == 1) capture();
          if (state.sheet_tools.measuring.active && shot) step = Step::FindInk, frames = 0;
          else if (frames > 200) fail("M did not start measuring");
          break;
        case Step::FindInk: {
          // Ink nearest the sheet's middle, with room for the loupe up and
          // left, and well away from the click (whose patch may show first).
          const gui::Vec2 c = placed->center();
          std::optional<gui::Vec2> ink;
          for (int r = int(24 * ppp); r < 300 && !ink; ++r)
            for (int dy = -r; dy <= r && !ink; ++dy)
              for (int dx = -r; dx <= r && !ink; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
                const long x = std::lround(c.x) + dx, y = std::lround(c.y) + dy;
                const auto* p = pixel(*shot, x, y);
                if (p && std::min({p[0], p[1], p[2]}) < 100 && x > placed->min.x + 2 && y > placed->min.y + 2 &&
                    x > 250 * ppp && y > 250 * ppp)
                  ink = gui::Vec2{float(x), float(y)};
              }
          if (!ink) return fail("no ink near the sheet's middle");
          aim_px = *ink;
          report["pointer"] = {aim_px.x / ppp, aim_px.y / ppp};
          push_pointer(int(aim_px.x / ppp), int(aim_px.y / ppp));
          step = Step::Beside, frames = 0;
          break;
        }
        case Step::Beside:
          // The patch of the pointer's new place (the one before may still show).
          if (patch_of(7) && under_pointer(*patch_of(7)) && frames > 3) capture(), step = Step::ShotBeside, frames = 0;
          else if (frames > 1000) fail("no patch beside the pointer");
          break;
        case Step::ShotBeside: {
          if (!shot) break;
          const auto* patch = patch_of(7);
          if (!patch) return fail("the patch went away");
          report["beside_centre"] = {patch->centre.x, patch->centre.y};
          report["beside_centre_under_pointer"] = under_pointer(*patch);
          const gui::Vec2 pointer{aim_px.x / ppp, aim_px.y / ppp};
          report["beside"] = compare_cells(*shot, *patch, {pointer.x - 84 - 60, pointer.y - 84 - 60}, ppp, 0);
          if (!out.empty()) save_ppm(*shot, out + "/beside.ppm");
          push_key(SDLK_l, SDL_SCANCODE_L, "l");
          step = Step::Lens, frames = 0;
          break;
        }
        case Step::Lens:
          if (patch_of(5) && frames > 3) capture(), step = Step::ShotLens, frames = 0;
          else if (frames > 1000) fail("no patch at the pointer");
          break;
        case Step::ShotLens: {
          if (!shot) break;
          const auto* patch = patch_of(5);
          if (!patch) return fail("the lens patch went away");
          const gui::Vec2 pointer{aim_px.x / ppp, aim_px.y / ppp};
          report["lens"] = compare_cells(*shot, *patch, {pointer.x - 44, pointer.y - 44}, ppp, 1);
          if (!out.empty()) save_ppm(*shot, out + "/lens.ppm");
          step = Step::Done;
          redraw.exit();
          break;
        }
        case Step::Done: break;
      }
    });
  };
  auto failed = run_window(options, hooks);
  if (failed) return *failed;
  std::printf("%s\n", report.dump().c_str());
  if (report.contains("failure")) return 1;
  const bool ok = report.value("beside_centre_under_pointer", false) && cells_hold(report["beside"], 80) &&
                  cells_hold(report["lens"], 20);
  return ok ? 0 : 1;
}
