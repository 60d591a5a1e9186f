// The real window on a sheet from its first frame: the frame in which the
// sheet is first placed, before any tile of it is resident, already shows the
// sheet's picture from its read (not blank paper) and asks for its tiles,
// the ones the file's read began drawing while the window came up (foretold
// from the window's size); once its tiles settle, the memory record names the sheet's state and
// carries the probe's reading of the graphics device (a software rasteriser, as here, states no
// working set: "Driver memory: unavailable"). The recent-file preview of the opened file (a second
// reader of it) starts only after the sheet has settled, not while its first
// tiles are drawn, and it does start then. The first frame that places the
// sheet is already the settled one outside the browser's panel: the toolbar
// with its agents button, the canvas's focus ring, the floating zoom bar and
// the sheet's tiles stand as they do once everything has settled.
// Usage: window-first-sheet FILE
// Prints one JSON line of what it saw. Exit: 0 all held, 1 a check failed,
// 77 no display or no OpenGL 4.5.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include <vornet-desk/shell/desk.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "host/pacing.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"
#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-sheets/tiles.hpp"

using namespace vornet;
using Clock = std::chrono::steady_clock;

namespace {

// Pixels of the rectangle that are clearly not paper: some channel below 200.
double inked_share(const engine::Screenshot& shot, const gui::Rect& r) {
  const auto x0 = std::clamp<long>(std::lround(r.min.x), 0, long(shot.width));
  const auto x1 = std::clamp<long>(std::lround(r.max.x), 0, long(shot.width));
  const auto y0 = std::clamp<long>(std::lround(r.min.y), 0, long(shot.height));
  const auto y1 = std::clamp<long>(std::lround(r.max.y), 0, long(shot.height));
  std::uint64_t inked = 0, all = 0;
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x) {
      const auto* p = &shot.rgba[(std::size_t(y) * shot.width + std::size_t(x)) * 4];
      if (std::min({p[0], p[1], p[2]}) < 200) ++inked;
      ++all;
    }
  return all == 0 ? 0.0 : double(inked) / double(all);
}

// Pixels that differ between two screenshots of the same size, right of
// `left` or above `top` (the browser's panel, whose previews come from
// workers, left out).
std::uint64_t differing(const engine::Screenshot& a, const engine::Screenshot& b, float left, float top) {
  if (a.width != b.width || a.height != b.height) return std::uint64_t(a.width) * a.height + 1;
  std::uint64_t out = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (float(x) < left && float(y) >= top) continue;
      const std::size_t i = (std::size_t(y) * a.width + x) * 4;
      out += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
    }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = file_launch(argc, argv, "window-first-sheet FILE");
  if (!options) return options.error();
  drive_json::Json seen;
  bool first_checked = false, ok = true;
  std::optional<engine::Screenshot> first_shot, last_shot;
  std::optional<gui::Rect> first_placed;
  bool last_asked = false;
  const auto start = Clock::now();
  std::optional<Clock::time_point> coming_in_since;
  bool warming_seen = false;
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_first_sheet::watch",
                   [&, asked = false, settled_frames = 0](engine::World& w) mutable {
                     auto h = host::host_view(w);
                     auto& redraw = w.res<engine::Redraw>();
                     if (Clock::now() - start > std::chrono::seconds(120)) {
                       seen["timeout"] = true;
                       ok = false;
                       redraw.exit();
                       return;
                     }
                     if (!h.viewer || !h.sheets) return;
                     const bool warming = h.desktop.persistence.warming().running();
                     const bool settled = host::sheet_showing(h) && host::sheet_settled(h);
                     if (!settled && !h.app->state().reader.idle()) coming_in_since.reset();
                     if (!settled && h.app->state().reader.idle() && !coming_in_since)
                       coming_in_since = Clock::now();
                     // Past its bound the preview may go ahead of a sheet
                     // that never settles; well inside it, it must wait.
                     if (warming && !settled && !warming_seen &&
                         (!coming_in_since || Clock::now() - *coming_in_since < host::kPreviewWarmingHold - std::chrono::seconds(2))) {
                       seen["warming_before_settled"] = host::sheet_showing(h) ? "tiles coming in" : "sheet not yet shown";
                       ok = false;
                     }
                     warming_seen = warming_seen || warming;
                     const auto placed = host::sheet_placed_px(h);
                     if (!asked && host::sheet_showing(h) && placed) {
                       // The first frame that places the sheet.
                       asked = true;
                       seen["picture_at_first_frame"] = host::sheet_has_picture(h);
                       seen["tiles_at_first_frame"] = host::sheet_tiles(h)->resident.size();
                       seen["placed_at_update"] = w.frame() + 1;
                       // Its tiles are asked for in that same frame: the
                       // sheet shown by this frame's poll has its memory.
                       seen["tiles_wanted_at_first_frame"] = host::sheet_tiles(h)->wanted.size();
                       if (!host::sheet_has_picture(h) || host::sheet_tiles(h)->wanted.empty()) ok = false;
                       // They are the tiles the file's read drew while the
                       // window came up, foretold from the window's size.
                       std::vector<std::array<std::uint32_t, 3>> wanted, foretold;
                       for (const auto& k : host::sheet_tiles(h)->wanted) wanted.push_back({k.level, k.x, k.y});
                       const auto& window = w.res<engine::Window>();
                       if (const auto& plan = h.app->state().reader.shown_sheet())
                         if (const auto view = vornet::ui::Desk::first_view(window.width, window.height))
                           for (const auto& t : app::reader::first_view_tiles(*plan, *view))
                             foretold.push_back({t.level, t.column, t.row});
                       seen["first_view_foretold"] = wanted == foretold;
                       if (wanted != foretold) ok = false;
                       const gui::Rect rect = *placed;
                       w.res<engine::Presenter>().request_screenshot(
                           11, [&, rect](std::uint64_t, std::expected<engine::Screenshot, std::string> shot) {
                             first_checked = true;
                             if (!shot) {
                               seen["screenshot"] = shot.error();
                               ok = false;
                               return;
                             }
                             first_shot = *shot;
                             first_placed = rect;
                             const double share = inked_share(*shot, rect);
                             seen["inked_share_at_first_frame"] = share;
                             // The wren manual's first page is a drawing: its
                             // picture inks a few percent of the sheet's place.
                             if (share < 0.005) ok = false;
                           });
                       redraw.now("first sheet frame");
                       return;
                     }
                     if (!asked) return;
                     if (host::sheet_settled(h) && !seen.contains("settled_at_update")) seen["settled_at_update"] = w.frame() + 1;
                     // Then the settled sheet: its memory record and the device reading.
                     if (!host::sheet_settled(h)) {
                       redraw.request(std::chrono::milliseconds(50), "first sheet waits");
                       return;
                     }
                     const auto& snapshot = h.diagnostics.snapshot();
                     const std::string device =
                         h.desktop.memory ? desktop::cache_diagnostics::driver_status(h.desktop.memory->device()) : "";
                     // The probe measures on its own thread: give it a few of its periods.
                     if (snapshot.sheet_state == "No sheet" && ++settled_frames < 200) {
                       redraw.request(std::chrono::milliseconds(50), "memory record waits");
                       return;
                     }
                     seen["sheet_state"] = snapshot.sheet_state;
                     seen["source"] = snapshot.source;
                     seen["device"] = device;
                     seen["first_checked"] = first_checked;
                     if (snapshot.sheet_state == "No sheet" || device.empty() || !first_checked) ok = false;
                     // The settled sheet lets the opened file's preview be made.
                     if (!warming_seen && ++settled_frames < 400) {
                       redraw.request(std::chrono::milliseconds(50), "preview warming waits");
                       return;
                     }
                     seen["warming_after_settled"] = warming_seen;
                     if (!warming_seen) ok = false;
                     // The settled screen, beside the first frame's.
                     if (!last_asked) {
                       last_asked = true;
                       w.res<engine::Presenter>().request_screenshot(
                           12, [&](std::uint64_t, std::expected<engine::Screenshot, std::string> shot) {
                             if (shot) last_shot = std::move(*shot);
                             else seen["last_screenshot"] = shot.error();
                           });
                       redraw.now("settled screen");
                       return;
                     }
                     if (!last_shot && !seen.contains("last_screenshot") && ++settled_frames < 600) {
                       redraw.request(std::chrono::milliseconds(50), "settled screen waits");
                       return;
                     }
                     if (first_shot && last_shot && first_placed) {
                       const auto changed = differing(*first_shot, *last_shot, first_placed->min.x,
                                                      first_placed->min.y * 0.75f);
                       seen["changed_after_first_frame"] = changed;
                       if (changed != 0) ok = false;
                     } else {
                       ok = false;
                     }
                     redraw.exit();
                   });
  };
  if (auto failed = run_reported(*options, hooks, seen)) return *failed;
  return ok ? 0 : 1;
}
