// The idle window's frame: the time of one frame of the whole viewer (the
// interface pass over a shown model, the renderer's systems, the swap) when
// nothing changes, next to a bare SDL buffer swap of a window of the same
// size in the same run; and the time from start to the first settled frame
// of the wren manual's first sheet beside `mutool draw` of that page at the
// same size. Run under Xvfb (or any display) at 1280x800.
// Usage: host-bench [FILE] (default: the Cube.skp sample); host-bench --sheet
// measures only the first sheet beside mutool; host-bench --bare-window is the
// bare window process the sheet's figure is set beside; host-bench --models
// [ROUNDS] the 3D view of two sample models (models.hpp); host-bench --textured
// [ROUNDS] the first view of the kit's model of many textures; host-bench
// --orbit FILE [SECONDS] [SETTINGS] one drag over a model's view (orbit.hpp); host-bench
// --window [ROUNDS] the window's own start (to its first interface frame)
// beside the bare window's; host-bench --peer [ROUNDS] the viewer's first
// settled PDF page beside mupdf-gl's and the bare window's, processes watched
// on the screen in turns, for the two sample documents and three one-page
// drawings the bench makes (HOST_BENCH_SHOTS=FOLDER keeps the settled screens,
// HOST_BENCH_FRAMES=FOLDER every changed screen;
// HOST_BENCH_BEFORE=PATH/bin/kestrin runs another build's viewer in the same turns;
// HOST_BENCH_ONLY=WORD[,WORD] measures only the files whose names hold one;
// it runs itself with --first-sheet FILE for the viewer's stages in process);
// host-bench --rest [ROUNDS] the memory and processor time of the viewer and
// its helpers 5 s and 20 s after the page settled, beside mupdf-gl's
// (HOST_BENCH_BEFORE and HOST_BENCH_ONLY as for --peer), with what the disk
// warming cost per tile beside mutool drawing the same tiles; host-bench --export [ROUNDS] a PDF export
// through the window beside the windowless session's.
#include <SDL.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/host.hpp"
#include "host/host_ui.hpp"
#include "host/startup_trace.hpp"
#include "host/window_sheets.hpp"
#include "viewer/viewer.hpp"
#include "vornet-sheets/tiles.hpp"
#include "kestrin_build_paths.hpp"
#include "bare_window.hpp"
#include "models.hpp"
#include "orbit.hpp"
#include "peer_files.hpp"
#include "rest.hpp"
#include "screen_watch.hpp"
#include "stages.hpp"

using namespace vornet;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 200;

double host_bench_median_ms(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A bare window with a GL 4.5 core context, swapped `kFrames` times.
std::vector<double> host_bench_bare_swaps() {
  std::vector<double> out;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return out;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (window != nullptr) {
    if (SDL_GLContext gl = SDL_GL_CreateContext(window)) {
      SDL_GL_SetSwapInterval(0);
      auto last = Clock::now();
      for (int i = 0; i < kFrames + 10; ++i) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        SDL_GL_SwapWindow(window);
        const auto now = Clock::now();
        if (i >= 10) out.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
      }
      SDL_GL_DeleteContext(gl);
    }
    SDL_DestroyWindow(window);
  }
  SDL_Quit();
  return out;
}

// Milliseconds from the start of the viewer on `file` to the end of the swap
// that presented the first frame at which `shown` held at the end of its
// schedules, or none (not reached within `limit`). That frame is seen as
// presented when the next frame begins, asked for at once. `began` (when
// given) receives the start of each frame's first schedule.
template <class Shown>
std::optional<double> host_bench_first_frame(const std::string& file, std::chrono::seconds limit, Shown shown,
                                             std::vector<double>* began = nullptr) {
  cli::LaunchOptions options;
  options.project = file;
  const auto start = Clock::now();
  auto since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  std::optional<double> at;
  std::optional<std::uint64_t> shown_in;  // presented count before the frame that showed it
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::First, "host_bench::frame_begin", [&](engine::World& w) {
      if (shown_in && !at && w.res<engine::Presenter>().presented() > *shown_in) {
        at = since_start();
        w.res<engine::Redraw>().exit();
      }
      if (began) began->push_back(since_start());
    }).before("host::begin_frame");
    app.add_system(engine::Schedule::Last, "host_bench::first_frame", [&](engine::World& w) {
      auto& redraw = w.res<engine::Redraw>();
      if (shown_in) return;
      if (shown(host::host_of_world(w))) {
        shown_in = w.res<engine::Presenter>().presented();
        redraw.now("bench: the shown frame's swap");
      } else if (Clock::now() - start > limit) {
        redraw.exit();
      }
    });
  };
  if (!host::run(options, hooks)) return std::nullopt;
  return at;
}

// The first sheet with its tiles settled, with the moments its stages were
// first seen at the end of a frame (milliseconds from the start); `placed`
// (when given) receives where the settled sheet was drawn, in pixels.
std::optional<double> host_bench_first_sheet(const std::string& file, std::optional<gui::Rect>* placed = nullptr) {
  const auto start = Clock::now();
  const char* names[] = {"first frame (schedules)", "project read", "sheet shown", "sheet picture", "first tile resident"};
  std::optional<double> seen[5];
  auto note = [&](int stage, bool now) {
    if (now && !seen[stage]) seen[stage] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> frame_ends, frame_begins;
  double paced_ms = 0;
  auto at = host_bench_first_frame(file, std::chrono::seconds(120), [&](const host::HostUi& h) {
    frame_ends.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    note(0, true);
    note(1, h.viewer && h.viewer->app.state().reader.project().has_value());
    note(2, h.sheets && h.sheets->showing());
    note(3, h.sheets && h.sheets->has_picture());
    note(4, h.sheets && !h.sheets->tiles().resident.empty());
    paced_ms = std::chrono::duration<double, std::milli>(h.paced).count();
    if (placed && h.sheets) *placed = h.sheets->placed_px();
    return h.sheets && h.sheets->settled();
  }, &frame_begins);
  for (int i = 0; i < 5; ++i)
    if (seen[i]) std::printf("  %s: %.1f ms\n", names[i], *seen[i]);
  std::printf("  frames to the settled one: %zu, ending at", frame_ends.size());
  for (double t : frame_ends) std::printf(" %.0f", t);
  std::printf(" ms (schedules; the last frame's swap ends at the figure below)\n  each frame's work (first to last schedule):");
  for (std::size_t i = 0; i < frame_ends.size() && i < frame_begins.size(); ++i)
    std::printf(" %.0f", frame_ends[i] - frame_begins[i]);
  std::printf(" ms\n  slept to the frame limit on the way: %.0f ms\n", paced_ms);
  return at;
}

// The model at its settled detail.
std::optional<double> host_bench_first_model(const std::string& file) {
  return host_bench_first_frame(file, std::chrono::seconds(300), [](const host::HostUi& h) {
    return h.viewer && h.viewer->app.state().model_view && h.viewer->report.model_detail_settled;
  });
}

// Milliseconds a shell command takes, or none when it fails.
std::optional<double> host_bench_command_ms(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds `mutool draw` takes for the first page at 1280x800, or none.
std::optional<double> host_bench_mutool(const std::string& file, const std::string& scratch) {
  return host_bench_command_ms("mutool draw -q -o '" + scratch + "/page.png' -w 1280 -h 800 '" + file +
                               "' 1 >/dev/null 2>&1");
}

// The viewer's stored settings in the scratch home: the navigation help
// stays shut (as once a user has dismissed it), plus `members` (JSON members
// without braces, or empty).
void host_bench_write_settings(const std::string& scratch, const std::string& members) {
  std::filesystem::create_directories(std::filesystem::path(scratch) / "vornet");
  std::ofstream(std::filesystem::path(scratch) / "vornet" / "settings.json")
      << R"({"store":"settings","schema_version":1,"data":{"navigation_help":{"automatic":false})"
      << (members.empty() ? "" : "," + members) << "}}";
}

int host_bench_bare_window() {
  return host_bench::bare_window([](const char* name) {
    std::printf("  %s: %.1f ms\n", name, host::startup_trace::since_process_start_ms());
    std::fflush(stdout);
  });
}

// From start to the first settled frame of the wren manual's first sheet,
// beside mutool drawing that page at the window's size, and beside the fixed
// costs any windowed start pays on this display: a bare window's first frame
// and the viewer's own program start (`kestrin --version`), each a process.
void host_bench_sheet_against_mutool(const std::string& scratch, const std::string& self) {
  const std::string manual = std::string(KESTRIN_SAMPLES_DIR) + "/pdf/wren-assembly-manual.pdf";
  const auto sheet = host_bench_first_sheet(manual);
  const auto mutool = host_bench_mutool(manual, scratch);
  const auto bare = host_bench_command_ms("'" + self + "' --bare-window >/dev/null 2>&1");
  const auto version = host_bench_command_ms("'" + std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin' --version >/dev/null 2>&1");
  if (sheet) std::printf("start to first settled sheet frame (wren manual): %.1f ms\n", *sheet);
  else std::printf("start to first settled sheet frame (wren manual): not reached\n");
  if (mutool) std::printf("mutool draw of that page at 1280x800: %.1f ms\n", *mutool);
  if (sheet && mutool && *mutool > 0) std::printf("ratio viewer / mutool: %.1fx\n", *sheet / *mutool);
  if (bare) std::printf("bare window process (GL 4.5 context, one cleared frame): %.1f ms\n", *bare);
  if (version) std::printf("kestrin --version process (program and libraries loaded): %.1f ms\n", *version);
  if (bare && mutool && *mutool > 0) std::printf("ratio bare window / mutool: %.1fx\n", *bare / *mutool);
}

// A large one-page drawing: an A0 sheet of a dense line grid with many short
// strokes, written as a content stream and made into a PDF by `mutool create`.
std::optional<std::string> host_bench_large_drawing(const std::string& scratch) {
  const std::string page = scratch + "/drawing.txt", pdf = scratch + "/large-drawing.pdf";
  {
    std::ofstream out(page);
    out << "%%MediaBox 0 0 3370 2384\n0 0 0 RG 0.3 w\n";
    for (int x = 20; x < 3370; x += 20) out << x << " 20 m " << x << " 2364 l S\n";
    for (int y = 20; y < 2384; y += 20) out << "20 " << y << " m 3350 " << y << " l S\n";
    std::uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    out << "0.2 0.2 0.6 RG 0.6 w\n";
    for (int i = 0; i < 150000; ++i) {
      const unsigned x = 30 + next() % 3300, y = 30 + next() % 2320;
      out << x << ' ' << y << " m " << x + next() % 40 << ' ' << y + next() % 40 << " l S\n";
    }
  }
  if (!host_bench_command_ms("mutool create -o '" + pdf + "' '" + page + "' >/dev/null 2>&1")) return std::nullopt;
  return pdf;
}

struct Figures {
  std::vector<double> values;
  void add(const std::optional<double>& v) {
    if (v) values.push_back(*v);
  }
  [[nodiscard]] std::string text() const {
    if (values.empty()) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f ms", host_bench_median_ms(values));
    return buf;
  }
  [[nodiscard]] double median() const { return host_bench_median_ms(values); }
};

// The first settled sheet of `file` in a process of this program's own
// (`--first-sheet FILE`), its lines passed on; the size its page was drawn
// at, from the line "  placed W x H px".
std::optional<std::pair<double, double>> host_bench_placed(const std::string& self, const std::string& file) {
  std::FILE* pipe = popen(("'" + self + "' --first-sheet '" + file + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::optional<std::pair<double, double>> placed;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    double w = 0, h = 0;
    if (std::sscanf(line, "  placed %lf x %lf px", &w, &h) == 2) placed = std::pair{w, h};
    std::fputs(line, stdout);
  }
  pclose(pipe);
  return placed;
}

// The goals against mupdf-gl, from the screen alone: the first change (the
// window appeared), the page's first picture and the settled screen. The
// wren manual is to settle ahead of mupdf-gl (at most 1.0x its median, no
// round above 1.3x), a dense drawing within 1.3x; no page's first picture
// comes later than mupdf-gl's settled page.
void host_bench_peer_goals(const std::string& name, const Figures& k_first, const Figures& k_page,
                           const Figures& k_settle, const Figures& m_first, const Figures& m_settle,
                           const Figures& round_ratio) {
  std::printf("  from the screen: first change kestrin %s, mupdf-gl %s; settled kestrin %s, mupdf-gl %s\n",
              k_first.text().c_str(), m_first.text().c_str(), k_settle.text().c_str(), m_settle.text().c_str());
  if (k_settle.values.empty() || m_settle.values.empty()) return;
  const double ratio = k_settle.median() / m_settle.median();
  const double worst =
      round_ratio.values.empty() ? ratio : *std::max_element(round_ratio.values.begin(), round_ratio.values.end());
  const bool manual = name.find("wren") != std::string::npos;
  const bool dense = name.find("one-page") != std::string::npos;
  if (manual)
    std::printf("  goal settled at most 1.0x mupdf-gl, no round above 1.3x: %.2fx, worst round %.2fx: %s\n", ratio,
                worst, ratio <= 1.0 && worst <= 1.3 ? "met" : "not met");
  else if (dense)
    std::printf("  goal settled at most 1.3x mupdf-gl: %.2fx: %s\n", ratio, ratio <= 1.3 ? "met" : "not met");
  else
    std::printf("  settled %.2fx mupdf-gl (worst round %.2fx)\n", ratio, worst);
  if (!k_page.values.empty())
    std::printf("  goal page's first picture no later than mupdf-gl settled: %s against %s: %s\n",
                k_page.text().c_str(), m_settle.text().c_str(), k_page.median() <= m_settle.median() ? "met" : "not met");
}

// Each program a process on the same screen, in turns: the viewer on the
// file, mupdf-gl on the same page, and the bare window. The screen is read
// every few milliseconds; each program's window is found wherever it opens;
// a program's page has settled at the last change of the screen before 1.5 s
// without one; its content first shows when half of the settled page's ink
// (in the middle of its window) first stands where it ends up; its page
// first shows when that middle's inked 16-pixel squares are first at least
// half as dark as they end up and its plain ones as light, whatever the
// detail inside (a page shown first from a smaller picture, as the viewer's
// overview, counts; a blank page does not). The bare window
// is run twice: as this program (which loads every library the viewer
// links) and as a program that links SDL alone. mupdf-gl
// (1.21) opens its window as large as the page fitted to the screen, less
// room for a window manager's furniture, whatever resolution it is given;
// the viewer fits the page into its canvas, so mupdf-gl draws the larger
// page: both sizes are printed. `shots`: a folder the settled screens are
// written to (PPM), or empty. `before`: another build's viewer, run in the
// same turns (first in even rounds, second in odd ones), or empty.
void host_bench_peer(const std::string& self, const std::string& scratch, int rounds, const std::string& shots,
                     const std::string& before) {
  auto watch = host_bench::ScreenWatch::open();
  if (!watch) {
    std::printf("peer: no X screen to watch\n");
    return;
  }
  const std::string kestrin = std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin";
  const std::string lean_bare = std::string(KESTRIN_BUILD_DIR) + "/bench/host-bare-window";
  auto files = host_bench::peer_files(scratch, host_bench_large_drawing(scratch));
  // HOST_BENCH_ONLY=WORD[,WORD]: only the files whose names hold one of the words.
  if (const char* only = std::getenv("HOST_BENCH_ONLY"); only != nullptr && *only != '\0')
    std::erase_if(files, [only](const auto& f) { return !host_bench::named_in(f.first, only); });
  const bool mupdf = std::system("command -v mupdf-gl >/dev/null 2>&1") == 0;
  setenv("HOST_BENCH_BARE_STAYS", "1", 1);
  std::printf("screen %dx%d\n", watch->width(), watch->height());
  int shot_number = 0;
  auto shot = [&](const char* who) {
    return shots.empty() ? std::string() : fmt::format("{}/{:02}-{}.ppm", shots, ++shot_number, who);
  };
  for (const auto& [name, file] : files) {
    Figures k_settle, k_ink, k_page, m_settle, m_ink, m_page, bare, lean, b_settle, b_ink, b_page;
    Figures k_middle, m_middle, b_middle;  // the page itself settled, not the whole screen
    Figures k_first, m_first, b_first;     // the screen's first change: the window appeared
    Figures round_ratio;                   // settled kestrin / mupdf-gl, round by round
    std::optional<double> k_round;
    std::optional<host_bench::Region> m_window;
    for (int round = 0; round < rounds; ++round) {
      // A fresh display cache each time: the page is drawn, not read back.
      // (The record of the graphics driver's shader warm-up stays, as the
      // driver's own shader cache does: every start but the first has both.)
      std::system(("rm -rf '" + scratch + "/vornet/display-p4-r1'").c_str());
      auto said = [](const char* who, const host_bench::Watched& w) {
        std::printf("    %s: window %.0f, page %.0f, content %.0f, middle settled %.0f, settled %.0f ms%s", who,
                    w.first_change_ms.value_or(-1), w.first_page_ms.value_or(-1), w.first_ink_ms.value_or(-1),
                    w.middle_settled_ms.value_or(-1), w.settled_ms.value_or(-1), w.timed_out ? " (still changing)" : "");
        if (w.window)
          std::printf("; window %dx%d at %d,%d", w.window->width, w.window->height, w.window->x, w.window->y);
        std::printf("\n");
      };
      auto run_viewer = [&](const std::string& viewer, const char* who, const char* shot_name, Figures& settle,
                            Figures& ink, Figures& page, Figures& middle, Figures& first) {
        const auto k = watch->run({viewer, file}, {}, 1500, 20000, shot(shot_name));
        said(who, k);
        first.add(k.first_change_ms);
        if (viewer == kestrin) k_round = k.timed_out ? std::nullopt : k.settled_ms;
        settle.add(k.timed_out ? std::nullopt : k.settled_ms);
        middle.add(k.timed_out ? std::nullopt : k.middle_settled_ms);
        ink.add(k.first_ink_ms);
        page.add(k.first_page_ms);
        std::system(("rm -rf '" + scratch + "/vornet/display-p4-r1'").c_str());
      };
      auto run_before = [&] {
        run_viewer(before, "kestrin before", "kestrin-before", b_settle, b_ink, b_page, b_middle, b_first);
      };
      auto run_kestrin = [&] { run_viewer(kestrin, "kestrin", "kestrin", k_settle, k_ink, k_page, k_middle, k_first); };
      // The second of two starts in a row is the slower: the earlier build
      // goes first in even rounds and second in odd ones.
      if (before.empty()) {
        run_kestrin();
      } else if (round % 2 == 0) {
        run_before();
        run_kestrin();
      } else {
        run_kestrin();
        run_before();
      }
      if (mupdf) {
        // mupdf-gl keeps each file's last zoom and page in its home folder's
        // history: each run starts without one, as the viewer starts without
        // its display cache.
        const std::string home = scratch + "/mupdf-home";
        std::system(("rm -rf '" + home + "' && mkdir -p '" + home + "'").c_str());
        const auto m = watch->run({"mupdf-gl", file, "1"}, {"HOME=" + home}, 1500, 20000, shot("mupdf-gl"));
        said("mupdf-gl", m);
        m_first.add(m.first_change_ms);
        if (k_round && !m.timed_out && m.settled_ms && *m.settled_ms > 0) round_ratio.add(*k_round / *m.settled_ms);
        m_settle.add(m.timed_out ? std::nullopt : m.settled_ms);
        m_middle.add(m.timed_out ? std::nullopt : m.middle_settled_ms);
        if (m.window) m_window = m.window;
        m_ink.add(m.first_ink_ms);
        m_page.add(m.first_page_ms);
      }
      const auto b = watch->run({self, "--bare-window"}, {}, 500, 20000, shot("bare"));
      bare.add(b.first_change_ms);
      said("bare window", b);
      const auto l = watch->run({lean_bare}, {}, 500, 20000);
      lean.add(l.first_change_ms);
      said("bare window, SDL alone", l);
      std::fflush(stdout);
    }
    // The viewer in a process of this program's own after the turns (with
    // the first sheet's stages printed as they are seen in process), so that
    // nothing it leaves running weighs on the turns: where its window's
    // layout puts the settled page.
    std::printf("%s: the viewer in process, once, for its stages and its page's size:\n", name.c_str());
    std::fflush(stdout);
    std::system(("rm -rf '" + scratch + "/vornet/display-p4-r1'").c_str());
    const auto placed = host_bench_placed(self, file);
    std::printf("%s, %d rounds, medians (process start to screen):\n", name.c_str(), rounds);
    if (!before.empty())
      std::printf("  kestrin before (%s): page first shown %s, content first shown %s, middle settled %s, page settled %s\n",
                  before.c_str(), b_page.text().c_str(), b_ink.text().c_str(), b_middle.text().c_str(),
                  b_settle.text().c_str());
    std::printf("  kestrin: page first shown %s, content first shown %s, middle settled %s, page settled %s\n",
                k_page.text().c_str(), k_ink.text().c_str(), k_middle.text().c_str(), k_settle.text().c_str());
    if (mupdf)
      std::printf("  mupdf-gl: page first shown %s, content first shown %s, middle settled %s, page settled %s\n",
                  m_page.text().c_str(), m_ink.text().c_str(), m_middle.text().c_str(), m_settle.text().c_str());
    std::printf("  bare GL window shown: %s (from a program that links SDL alone: %s)\n", bare.text().c_str(),
                lean.text().c_str());
    if (mupdf && m_window && placed && placed->first * placed->second > 0)
      std::printf("  pages drawn: mupdf-gl %dx%d (its window is its page), kestrin %.0fx%.0f: mupdf-gl draws %.2fx the pixels\n",
                  m_window->width, m_window->height, placed->first, placed->second,
                  double(m_window->width) * m_window->height / (placed->first * placed->second));
    if (mupdf && !b_settle.values.empty() && !m_settle.values.empty())
      std::printf("  ratio settled kestrin before / mupdf-gl: %.2fx\n", b_settle.median() / m_settle.median());
    if (mupdf && !k_settle.values.empty() && !m_settle.values.empty())
      std::printf("  ratio settled kestrin / mupdf-gl: %.2fx (goal at most 1.3x)\n", k_settle.median() / m_settle.median());
    // The whole screen's last change can be the status line's, a frame after
    // the page: the middle of the window is the page alone.
    if (mupdf && !b_middle.values.empty() && !m_middle.values.empty())
      std::printf("  ratio middle settled kestrin before / mupdf-gl: %.2fx\n", b_middle.median() / m_middle.median());
    if (mupdf && !k_middle.values.empty() && !m_middle.values.empty())
      std::printf("  ratio middle settled kestrin / mupdf-gl: %.2fx\n", k_middle.median() / m_middle.median());
    if (!k_ink.values.empty() && !bare.values.empty())
      std::printf("  kestrin content first shown - bare window: %+.0f ms\n", k_ink.median() - bare.median());
    if (!b_page.values.empty() && !bare.values.empty())
      std::printf("  kestrin before page first shown - bare window: %+.0f ms\n", b_page.median() - bare.median());
    if (!k_page.values.empty() && !bare.values.empty())
      std::printf("  kestrin page first shown - bare window: %+.0f ms (goal at most +300 ms); - the SDL-only bare window: %+.0f ms\n",
                  k_page.median() - bare.median(), k_page.median() - lean.median());
    if (mupdf) host_bench_peer_goals(name, k_first, k_page, k_settle, m_first, m_settle, round_ratio);
  }
}

// The window's own start, the same for every file: the viewer on the wren
// manual, from its process's start to its window and context and to the swap
// of its first frame with the interface, beside the bare window's process to
// its context and first presented frame, in turns, `rounds` times. Cold: an
// empty shader cache (the graphics driver compiles the interface's shaders);
// warm: a cache the first run filled (every later start). The interface's
// first paint (from the context to that swap) is split into its parts: the
// interface renderer made (its shaders compiled), the interface built and laid
// out (texts shaped, glyphs rasterized, shapes tessellated), the paint
// submitted (font atlas and images uploaded, draws issued) and the swap (the
// draws carried out, then presented); the bare window's context to its first
// frame is the same road with nothing on it.
void host_bench_window_start(const std::string& self, const std::string& scratch, int rounds) {
  const std::string kestrin = std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin";
  const std::string manual = std::string(KESTRIN_SAMPLES_DIR) + "/pdf/wren-assembly-manual.pdf";
  const std::string warm_cache = scratch + "/shader-cache-warm";
  const std::vector<std::string> no_env;
  // The viewer keeps its interface's linked program in its cache folder as
  // the driver keeps its shaders: a warm start has both, a cold one neither.
  const std::filesystem::path program = std::filesystem::path(scratch) / "vornet" / "programs" / "interface";
  const std::filesystem::path kept_program = std::filesystem::path(scratch) / "interface-program-warm";
  auto viewer = [&](const std::string& cache, bool warm) {
    std::system(("rm -rf '" + scratch + "/vornet'").c_str());
    std::error_code ec;
    if (warm && std::filesystem::exists(kept_program)) {
      std::filesystem::create_directories(program.parent_path(), ec);
      std::filesystem::copy_file(kept_program, program, ec);
    }
    auto seen = host_bench::run_for_stages({kestrin, manual}, {"VORNET_LOG=debug", "MESA_SHADER_CACHE_DIR=" + cache},
                                           "presentation 1 swapped", 20000);
    if (warm && !std::filesystem::exists(kept_program)) std::filesystem::copy_file(program, kept_program, ec);
    return seen;
  };
  // The stages bounding each part of the first paint, in order.
  constexpr const char* kStages[] = {"window and context made", "fonts taken",           "interface renderer made",
                                     "update 1 ended",         "presentation 1 painted", "presentation 1 swapped"};
  constexpr const char* kParts[] = {"device made and fonts taken", "renderer made", "interface built and laid out",
                                    "paint submitted", "swap"};
  constexpr int kPartCount = 5;
  (void)viewer(warm_cache, true);  // fills the warm caches
  Figures bare_context, bare_shown, bare_paint, context[2], shown[2], module[2], paint[2], part[2][kPartCount];
  for (int round = 0; round < rounds; ++round) {
    for (int warm = 0; warm < 2; ++warm) {
      const std::string cache = warm ? warm_cache : scratch + "/shader-cache-cold-" + std::to_string(round);
      auto seen = viewer(cache, warm == 1);
      // A stage by the start of its name (frame marks end with what the frame shows).
      auto at = [&](const char* stage) -> std::optional<double> {
        if (auto it = seen.lower_bound(stage); it != seen.end() && it->first.starts_with(stage)) return it->second;
        return std::nullopt;
      };
      module[warm].add(at("window module entered"));
      context[warm].add(at("window and context made"));
      shown[warm].add(at("presentation 1 swapped"));
      if (at(kStages[0]) && at(kStages[kPartCount])) paint[warm].add(*at(kStages[kPartCount]) - *at(kStages[0]));
      for (int i = 0; i < kPartCount; ++i)
        if (at(kStages[i]) && at(kStages[i + 1])) part[warm][i].add(*at(kStages[i + 1]) - *at(kStages[i]));
      std::printf("  round %d %s: module %.0f, context %.0f, first frame %.0f ms\n", round + 1, warm ? "warm" : "cold",
                  at("window module entered").value_or(-1), at("window and context made").value_or(-1),
                  at("presentation 1 swapped").value_or(-1));
    }
    auto bare = host_bench::run_for_stages({self, "--bare-window"}, no_env, "first frame presented", 20000);
    const bool bare_whole = bare.contains("context made") && bare.contains("first frame presented");
    if (bare.contains("context made")) bare_context.add(bare["context made"]);
    if (bare.contains("first frame presented")) bare_shown.add(bare["first frame presented"]);
    if (bare_whole) bare_paint.add(bare["first frame presented"] - bare["context made"]);
    std::printf("  round %d bare window: context %.0f, first frame %.0f ms\n", round + 1,
                bare.contains("context made") ? bare["context made"] : -1.0,
                bare.contains("first frame presented") ? bare["first frame presented"] : -1.0);
    std::fflush(stdout);
  }
  std::printf("window start, %d rounds, medians since the process began:\n", rounds);
  std::printf("  bare GL window: context %s, first frame presented %s (%s after its context)\n",
              bare_context.text().c_str(), bare_shown.text().c_str(), bare_paint.text().c_str());
  for (int warm = 0; warm < 2; ++warm) {
    std::printf("  kestrin %s: module loaded %s, context %s, first interface frame presented %s", warm ? "warm" : "cold",
                module[warm].text().c_str(), context[warm].text().c_str(), shown[warm].text().c_str());
    if (!context[warm].values.empty() && !shown[warm].values.empty())
      std::printf(" (%.0f ms after its context)", shown[warm].median() - context[warm].median());
    if (!bare_shown.values.empty() && !shown[warm].values.empty())
      std::printf("; %.2fx the bare window", shown[warm].median() / bare_shown.median());
    std::printf("\n");
    // The interface's first paint: its share of the first frame, and where it went.
    if (!paint[warm].values.empty() && !shown[warm].values.empty()) {
      std::printf("    first paint (context to first swap) %s, %.0f%% of the first frame", paint[warm].text().c_str(),
                  100.0 * paint[warm].median() / shown[warm].median());
      if (!bare_paint.values.empty())
        std::printf("; bare window's %s, so %.0f ms is the interface's", bare_paint.text().c_str(),
                    paint[warm].median() - bare_paint.median());
      std::printf("\n     ");
      for (int i = 0; i < kPartCount; ++i)
        std::printf(" %s %s%s", kParts[i], part[warm][i].text().c_str(), i + 1 < kPartCount ? "," : "\n");
    }
  }
}

}  // namespace

// `host-bench --sheet` measures only the start to the first settled sheet.
int main(int argc, char** argv) {
  // Lines go out whole as they are printed: a process this one starts never
  // carries a copy of printed lines that have not been written yet.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::string(argv[1]) == "--bare-window") return host_bench_bare_window();
  // Run by --peer with its scratch folders as the viewer's.
  if (argc > 2 && std::string(argv[1]) == "--first-sheet") {
    std::optional<gui::Rect> placed;
    const auto at = host_bench_first_sheet(argv[2], &placed);
    std::printf("  start to the settled page's swap: %.0f ms\n", at.value_or(-1));
    if (placed) std::printf("  placed %.0f x %.0f px\n", placed->width(), placed->height());
    std::fflush(stdout);
    // Whatever the viewer left running ends with this process.
    std::_Exit(0);
  }
  const bool sheet_only = argc > 1 && std::string(argv[1]) == "--sheet";
  const std::string file =
      argc > 1 && !sheet_only ? argv[1] : std::string(KESTRIN_SAMPLES_DIR) + "/skp/Cube.skp";
  // The viewer's settings, recents and window state go to a scratch folder.
  char scratch[] = "/tmp/host-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  // The scratch folder (the viewers' caches and the made drawing) goes with the run.
  struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } scratch_removed{scratch};
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) setenv(name, scratch, 1);
  if (sheet_only) {
    host_bench_sheet_against_mutool(scratch, argv[0]);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--peer") {
    const char* shots = std::getenv("HOST_BENCH_SHOTS");
    const char* before = std::getenv("HOST_BENCH_BEFORE");
    host_bench_peer(argv[0], scratch, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, shots ? shots : "",
                    before ? before : "");
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--rest") {
    const char* before = std::getenv("HOST_BENCH_BEFORE");
    const char* only = std::getenv("HOST_BENCH_ONLY");
    host_bench::rest_bench(std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin", before ? before : "", scratch,
                           argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, only ? only : "");
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--export") {
    host_bench::export_bench(std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin", std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin-cli",
                             scratch, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--window") {
    host_bench_window_start(argv[0], scratch, argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
    return 0;
  }
  if (argc > 2 && std::string(argv[1]) == "--orbit") {
    // host-bench --orbit FILE [SECONDS] [SETTINGS]: SETTINGS are members of
    // the stored settings as JSON text (without braces).
    host_bench_write_settings(scratch, argc > 4 ? argv[4] : "");
    const auto figures = host_bench::orbit(argv[2], argc > 3 ? std::atof(argv[3]) : 5.0);
    if (!figures) {
      std::printf("orbit: the model never settled\n");
      return 1;
    }
    host_bench::print_orbit(argv[2], *figures);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--textured") {
    host_bench::textured(argv[0], scratch, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--models") {
    host_bench::models(argv[0], scratch, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    return 0;
  }

  const auto bare = host_bench_bare_swaps();
  if (bare.empty()) {
    std::fprintf(stderr, "host-bench: no window (%s)\n", SDL_GetError());
    return 77;
  }

  cli::LaunchOptions options;
  options.project = file;
  std::vector<double> frames, work;
  std::optional<Clock::time_point> began;
  int settled = 0;
  std::optional<Clock::time_point> last;
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    // The work of a frame: from its first schedule to its last (the swap and
    // the pacing wait to the frame limit setting fall outside).
    app.add_system(engine::Schedule::First, "host_bench::begin", [&](engine::World&) { began = Clock::now(); });
    app.add_system(engine::Schedule::Last, "host_bench::frames", [&](engine::World& w) {
      auto& h = host::host_of_world(w);
      auto& redraw = w.res<engine::Redraw>();
      redraw.request(std::chrono::milliseconds(5), "bench");
      if (!h.viewer) return;
      const auto& state = h.viewer->app.state();
      // Settled: the file is shown and the host itself asks for nothing more.
      if (settled < 60) {
        const bool shown = !state.home && state.reader.idle() && state.reader.project().has_value();
        settled = shown ? settled + 1 : 0;
        return;
      }
      const auto now = Clock::now();
      if (began) work.push_back(std::chrono::duration<double, std::milli>(now - *began).count());
      if (last) frames.push_back(std::chrono::duration<double, std::milli>(now - *last).count());
      last = now;
      if (frames.size() >= kFrames) redraw.exit();
      else redraw.now("bench frame");
    });
  };
  auto ran = host::run(options, hooks);
  if (!ran) {
    std::fprintf(stderr, "host-bench: %s\n", ran.error().text.c_str());
    return 1;
  }
  const double b = host_bench_median_ms(bare), f = host_bench_median_ms(frames), k = host_bench_median_ms(work);
  std::printf("bare SDL swap 1280x800: median %.3f ms over %zu frames\n", b, bare.size());
  std::printf("idle viewer frame interval (%s, paced to the frame limit): median %.3f ms over %zu frames\n",
              file.c_str(), f, frames.size());
  std::printf("idle viewer frame work (first to last schedule): median %.3f ms\n", k);
  std::printf("ratio viewer frame interval / bare swap: %.1fx\n", b > 0 ? f / b : 0.0);

  host_bench_sheet_against_mutool(scratch, argv[0]);

  // From start to the first settled frame of 2021_lc.skp, beside the same
  // program only reading it (`kestrin --list`).
  const std::string model = std::string(KESTRIN_SAMPLES_DIR) + "/skp/2021_lc.skp";
  const auto first = host_bench_first_model(model);
  const auto listed = host_bench_command_ms("'" + std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin' --list '" + model +
                                            "' >/dev/null 2>&1");
  if (first) std::printf("start to first settled model frame (2021_lc.skp): %.1f ms\n", *first);
  else std::printf("start to first settled model frame (2021_lc.skp): not reached\n");
  if (listed) std::printf("kestrin --list of that file: %.1f ms\n", *listed);
  if (first && listed && *listed > 0) std::printf("ratio first frame / --list: %.1fx\n", *first / *listed);
  return 0;
}
