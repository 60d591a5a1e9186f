// Drives the real window through SDL's own event queue with a PDF shown. The
// first batch for the sheet's first view holds every tile of it, or none is
// needed: the tiles the read made before the first frame go up in it. Once
// the sheet has settled and a batch of tiles made ahead of the view is at
// work, turns the wheel away from the user over the sheet (zoom in), three
// times. In the frame that first shows each new zoom, the batch at work must
// already be the new view's, holding every tile the view misses: neither the
// cancelled batch, nor one batch a tile, nor a second batch that starts only
// when the first one's last tile is taken may cost the view frames. One case
// is the tile rules' own: a batch made ahead whose current tile the new view
// wants goes on; then the first batch after it holds every tile still
// missing. That frame is the one that took the wheel event, not one after it. Counts
// the frames the window's own pacing draws from that frame to the settled
// view. The third zoom waits instead until the view has rested and its
// warming stopped (the GPU allowance held by tiles made around the view, or
// the whole sheet walked): the new view's missing tiles take the room of
// tiles it does not need, all in the batch of its first frame.
// Prints one JSON line.
// Usage: window-sheet-settle FILE.pdf
// Exit 0 every check held, 1 a check failed, 77 no display or no OpenGL 4.5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"
#include "vornet-sheets/tiles.hpp"

using namespace vornet;

namespace {

enum class Step : std::uint8_t { Opening, Settling, Armed, Requested, Counting, Done };

// Two zooms while tiles are made ahead, then one after the view rested.
constexpr int kZooms = 3;
constexpr int kRestedZoom = 2;

using Tiles = render::sheets::tiles::Tiles;
using Key = render::sheets::Key;

bool wanted(const Tiles& tiles, const Key& key) {
  return std::find(tiles.wanted.begin(), tiles.wanted.end(), key) != tiles.wanted.end();
}

// The tiles the view wants that are not resident, and how many of them the
// batch at work holds.
std::pair<int, int> missing_in_batch(const Tiles& tiles) {
  std::set<Key> batch;
  if (tiles.job && !tiles.job->cancelled()) {
    batch.insert(tiles.job->key);
    batch.insert(tiles.job->remaining.begin(), tiles.job->remaining.end());
  }
  int missing = 0, in_batch = 0;
  for (const auto& key : tiles.wanted) {
    if (tiles.resident.contains(key)) continue;
    ++missing;
    if (batch.contains(key)) ++in_batch;
  }
  return {missing, in_batch};
}

// A batch of tiles made ahead of the view (around it) is at work.
bool making_ahead(const Tiles& tiles) {
  return tiles.job && !tiles.job->cancelled() && !wanted(tiles, tiles.job->key);
}

// Warming has stopped: no batch at work, nothing around the view left to
// make, and no GPU room left or the whole sheet walked.
bool rested(const Tiles& tiles) {
  return !tiles.job && tiles.prefetch.empty() && (tiles.background.memory_short || tiles.background.memory_done);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-sheet-settle FILE.pdf\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  drive_json::Json report = drive_json::Json::object();
  report["zooms"] = drive_json::Json::array();
  Step step = Step::Opening;
  int frames = 0;
  float zoom = 0;
  bool ahead_at_wheel = false;
  // The batch at work when the wheel turned, and whether the zoomed view kept it.
  const void* batch_at_wheel = nullptr;
  bool kept = false;
  std::chrono::steady_clock::time_point zoomed_at;
  std::chrono::steady_clock::time_point armed_at;  // when the drive began to wait for the next wheel
  drive_json::Json current;
  auto fail = [&](engine::World& w, std::string why) {
    report["failure"] = std::move(why);
    step = Step::Done;
    w.res<engine::Redraw>().exit();
  };
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_sheet_settle::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || step == Step::Done) return;
      ++frames;
      auto& redraw = w.res<engine::Redraw>();
      const auto& state = h.app->state();
      const auto placed = host::sheet_placed_px(h);
      const float now_zoom = placed ? placed->width() : 0.0f;
      const bool shown = !state.home && state.reader.idle() && host::sheet_showing(h) && placed;
      // The first frame with a batch for the first view: none of its tiles
      // is resident yet, and the batch holds them all. Or no batch was needed:
      // the tiles the read made before the first frame went up in that frame.
      if (h.sheets && (step == Step::Opening || step == Step::Settling) && !report.contains("first_view")) {
        const auto& tiles = *host::sheet_tiles(h);
        const auto [missing, in_batch] = missing_in_batch(tiles);
        if (tiles.job && wanted(tiles, tiles.job->key))
          report["first_view"] = {{"wanted", tiles.wanted.size()}, {"missing", missing}, {"missing_in_batch", in_batch}};
        else if (!tiles.wanted.empty() && missing == 0)
          report["first_view"] = {{"wanted", tiles.wanted.size()}, {"missing", 0}, {"made_ahead", true}};
      }
      switch (step) {
        case Step::Opening:
          redraw.request(std::chrono::milliseconds(30), "sheet settle drive");
          if (shown) {
            step = Step::Settling;
            frames = 0;
          } else if (frames > 6000) {
            fail(w, "the sheet never showed");
          }
          break;
        case Step::Settling:
          redraw.request(std::chrono::milliseconds(10), "sheet settle drive");
          if (host::sheet_settled(h) && frames > 5) {
            step = Step::Armed;
            armed_at = std::chrono::steady_clock::now();
            frames = 0;
          } else if (frames > 6000) {
            fail(w, "the sheet never settled");
          }
          break;
        case Step::Armed: {
          const auto& tiles = *host::sheet_tiles(h);
          // Rest is a state that lasts: the drive looks for it every 100 ms
          // rather than drawing a frame every 5 ms beside the warming it waits
          // out (the window's own pacing still draws what the warming asks).
          // Tiles made ahead are at work only for a moment, which the drive
          // must not miss.
          const bool awaiting_rest = report["zooms"].size() == kRestedZoom && !rested(tiles);
          redraw.request(std::chrono::milliseconds(awaiting_rest ? 100 : 5), "sheet settle drive");
          if (!placed) break;
          if (report["zooms"].size() == kRestedZoom) {
            if (!rested(tiles)) {
              if (std::chrono::steady_clock::now() - armed_at > std::chrono::seconds(100))
                fail(w, "the sheet's warming never stopped");
              break;
            }
          } else if (!making_ahead(tiles) && frames < 400) {
            // Wait (a while) for tiles made ahead to be at work when the wheel turns.
            break;
          }
          ahead_at_wheel = making_ahead(tiles);
          batch_at_wheel = tiles.job ? tiles.job->cancel.get() : nullptr;
          window_events::push_pointer(static_cast<int>(placed->center().x), static_cast<int>(placed->center().y));
          window_events::push_wheel(3);
          zoom = now_zoom;
          step = Step::Requested;
          frames = 0;
          redraw.now("sheet settle wheel");
          break;
        }
        case Step::Requested: {
          redraw.request(std::chrono::milliseconds(5), "sheet settle drive");
          if (now_zoom == zoom) {
            if (frames > 200) fail(w, "the wheel did not zoom");
            break;
          }
          // The first frame that shows the new zoom.
          const auto& tiles = *host::sheet_tiles(h);
          const auto [missing, in_batch] = missing_in_batch(tiles);
          current = drive_json::Json::object();
          current["zoom"] = {zoom, now_zoom};
          // Frames after the one that pushed the wheel, this one included.
          current["frames_to_zoom"] = frames;
          current["made_ahead_at_wheel"] = ahead_at_wheel;
          current["rested"] = report["zooms"].size() == kRestedZoom;
          current["wanted"] = tiles.wanted.size();
          current["missing"] = missing;
          current["missing_in_batch"] = in_batch;
          current["host_allowance"] = tiles.host_allowance;
          current["host_in_use"] = tiles.host_in_use();
          current["cache_allowance"] = tiles.cache_allowance();
          current["gpu_allowance"] = tiles.gpu_allowance;
          current["gpu_in_use"] = tiles.gpu_in_use();
          current["warming"] = tiles.warming;
          current["batch_for_the_view"] = tiles.job && !tiles.job->cancelled() && wanted(tiles, tiles.job->key);
          kept = tiles.job && tiles.job->cancel.get() == batch_at_wheel;
          current["kept_batch"] = kept;
          step = Step::Counting;
          frames = 0;
          zoomed_at = std::chrono::steady_clock::now();
          [[fallthrough]];
        }
        case Step::Counting: {
          // After a kept batch: the first batch of the view's own.
          const auto& tiles = *host::sheet_tiles(h);
          if (kept && tiles.job && tiles.job->cancel.get() != batch_at_wheel && !tiles.job->cancelled() &&
              wanted(tiles, tiles.job->key)) {
            const auto [missing, in_batch] = missing_in_batch(tiles);
            current["next_batch"] = {{"missing", missing}, {"missing_in_batch", in_batch}};
            kept = false;
          }
          // The window's own pacing from here: its tiles' workers wake it.
          if (!host::sheet_settled(h)) {
            if (frames > 6000) fail(w, "the zoomed sheet never settled");
            break;
          }
          // Frames after the one that first showed the zoom, and the time.
          current["frames_to_settle"] = frames - 1;
          current["ms_to_settle"] =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - zoomed_at).count();
          redraw.request(std::chrono::milliseconds(5), "sheet settle drive");
          report["zooms"].push_back(current);
          if (report["zooms"].size() == kZooms) {
            step = Step::Done;
            redraw.exit();
          } else {
            step = Step::Armed;
            armed_at = std::chrono::steady_clock::now();
            frames = 0;
          }
          break;
        }
        case Step::Done: break;
      }
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  std::printf("%s\n", report.dump().c_str());
  if (report.contains("failure")) return 1;
  bool ok = report["zooms"].size() == kZooms;
  // The first view's tiles went in one batch too.
  const auto& first = report.value("first_view", drive_json::Json::object());
  ok = ok && (first.value("made_ahead", false) ||
              (first.value("missing", 0) > 0 && first.value("missing_in_batch", 0) == first.value("missing", -1)));
  bool any_ahead = false;
  for (const auto& z : report["zooms"]) {
    any_ahead = any_ahead || z.value("made_ahead_at_wheel", false);
    // The frame that shows the zoom has its tiles at work, all of them.
    ok = ok && z["zoom"][1].get<float>() > z["zoom"][0].get<float>();
    // And it is the frame that took the wheel: the first after the push.
    ok = ok && z.value("frames_to_zoom", 0) == 1;
    // Not held up by the batch it stopped; one batch holds all the rest, or
    // the batch made ahead goes on with a tile the view wants and the next
    // batch holds all the rest.
    const int missing = z.value("missing", 0);
    if (missing > 0) {
      ok = ok && z.value("batch_for_the_view", false);
      if (z.value("kept_batch", false)) {
        const auto& next = z.value("next_batch", drive_json::Json::object());
        const int left = next.value("missing", 0);
        ok = ok && (z.value("missing_in_batch", 0) == missing || left == 0 || next.value("missing_in_batch", -1) == left);
      } else {
        ok = ok && z.value("missing_in_batch", 0) == missing;
      }
    }
  }
  // At least one wheel met tiles being made ahead, which it had to stop.
  return ok && any_ahead ? 0 : 1;
}
