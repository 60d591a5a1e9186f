// vornet-desk-shots: renders named scenes of the desk at 1280x800 in the
// light and dark themes to PNG and writes each scene's accessibility tree;
// with --reference it also compares each shot with its stored reference, and
// with --write-reference it rewrites those references instead.
//   vornet-desk-shots [--out DIR] [--language TAG] [--scene NAME]... [--reference DIR | --write-reference DIR]
#include "reference.hpp"
#include "scenes.hpp"

#include <vornet-image/png.hpp>
#include <vornet-image/shrink.hpp>

#include <gui/harness.hpp>
#include <gui/renderer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Mesa's driver is unloaded at EGL teardown, leaving allocations the leak
// checker cannot attribute; leak checking is off for this GL program.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

using namespace desk_shots;

State home() { return State{}; }
State away() {
  State s;
  s.home = false;
  return s;
}
auto open(ShellDialog d) {
  return [d](Desk& desk, vornet::ui::Services&) { desk.widgets().shell.dialog = d; };
}
void nothing(Desk&, vornet::ui::Services&) {}

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> list = [] {
    std::vector<Scene> all = {
      {"home", home, nothing},
      {"sheet", away, nothing},
      {"menu", home, open(ShellDialog::Menu)},
      {"about", home, open(ShellDialog::About)},
      {"diagnostics", home,
       [](Desk& desk, vornet::ui::Services& s) {
         s.renderer.status.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
         s.renderer.status.platform = "Mesa 22.3.6";
         s.memory.compact_status = "Raster 0 MB";
         desk.widgets().shell.dialog = ShellDialog::Diagnostics;
       }},
      {"shortcuts", home, open(ShellDialog::Shortcuts)},
      {"settings", away, open(ShellDialog::Settings)},
      {"failure", away,
       [](Desk&, vornet::ui::Services& s) {
         s.renderer.failure = vornet::app::Failure(vornet::app::FailureCode::ViewerFailed);
       }},
    };
    for (auto& scene : panel_scenes()) all.push_back(std::move(scene));
    for (auto& scene : sheet_scenes()) all.push_back(std::move(scene));
    for (auto& scene : browser_scenes()) all.push_back(std::move(scene));
    for (auto& scene : model_scenes()) all.push_back(std::move(scene));
    return all;
  }();
  return list;
}

// The exit status when no GL renderer can be made (the check skips).
constexpr int kNoRenderer = 77;

struct References {
  std::optional<std::filesystem::path> compare, write;
};

// Quarter-size comparison or rewrite of one shot's reference; false on a mismatch or error.
bool check_reference(const std::vector<std::uint8_t>& px, const std::string& stem, const References& refs) {
  if (!refs.compare && !refs.write) return true;
  constexpr std::uint32_t kFactor = 4, kW = 1280 / kFactor, kH = 800 / kFactor;
  const auto small = vornet::image::shrink_rgba(px, 1280, 800, kFactor);
  if (refs.write) {
    auto written = write_reference(small, kW, kH, *refs.write / (stem + ".png"));
    if (!written) std::fprintf(stderr, "vornet-desk-shots: %s\n", written.error().c_str());
    return written.has_value();
  }
  const Tolerance tolerance;
  auto differing = differing_pixels(small, kW, kH, *refs.compare / (stem + ".png"), tolerance);
  if (!differing) {
    std::fprintf(stderr, "vornet-desk-shots: %s\n", differing.error().c_str());
    return false;
  }
  const auto limit = std::size_t(tolerance.differing_share * kW * kH);
  if (*differing > limit) {
    std::fprintf(stderr, "vornet-desk-shots: %s differs from its reference in %zu pixels (at most %zu)\n",
                 stem.c_str(), *differing, limit);
    return false;
  }
  return true;
}

int shoot(const Scene& scene, const std::string& language, bool dark, const std::filesystem::path& out,
          const References& refs) {
  std::optional<Desk> desk;
  vornet::ui::Services services;
  services.window = vornet::ui::WindowState{};
  services.textures = std::make_shared<gui::TextureRegistry>();  // the logos and previews, as the host hands them
  State initial = scene.state();
  initial.settings.theme = dark ? vornet::app::settings::Theme::Dark : vornet::app::settings::Theme::Light;
  std::string failure;
  gui::Harness h(
      [&](gui::Context& ctx) {
        if (!desk) {
          auto d = Desk::with_locales(ctx, 8192, vornet::app::application::Application(std::move(initial)), {.languages = {language}});
          if (!d) {
            failure = d.error();
            return;
          }
          desk.emplace(std::move(*d));
          scene.setup(*desk, services);
        }
        desk->ui(ctx, services);
      },
      {1280, 800});
  auto steady = h.run(60);
  // Previews load on the browser's worker, which wakes the window when done;
  // the harness has no such wake, so a scene showing one waits for it here.
  auto loading = [&] {
    const auto& project = desk->application().state().reader.project();
    return project && project->browser && project->browser->running();
  };
  for (int waits = 0; steady && desk && loading() && waits < 1000; ++waits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    steady = h.run(60);
  }
  if (!steady && !scene.animation.empty()) {
    const auto& causes = h.output().repaint_causes;
    const auto& running = scene.animation;
    if (!causes.empty() && std::all_of(causes.begin(), causes.end(), [&](const std::string& c) {
          return std::find(running.begin(), running.end(), c) != running.end();
        }))
      steady = 60;
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "vornet-desk-shots: %s\n", failure.c_str());
    return 1;
  }
  if (!steady) std::fprintf(stderr, "vornet-desk-shots: %s keeps repainting: %s\n", scene.name, steady.error().c_str());
  auto gl = gui::GlRenderer::create(1280, 800);
  if (!gl) {
    std::fprintf(stderr, "vornet-desk-shots: %s\n", gl.error().c_str());
    return kNoRenderer;
  }
  if (services.textures) (*gl)->set_registry(services.textures);
  h.ctx().resend_textures();
  const gui::FrameOutput& frame = h.step(0);
  (*gl)->render(frame);
  std::vector<std::uint8_t> px = (*gl)->read_pixels();
  auto png = vornet::image::encode_png(px, 1280, 800, 4);
  if (!png) return 1;
  std::string stem = std::string(scene.name) + "-" + language + (dark ? "-dark" : "-light");
  std::ofstream(out / (stem + ".png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  if (!dark) std::ofstream(out / (std::string(scene.name) + "-" + language + ".access.json")) << frame.access.to_json() << "\n";
  std::printf("%s: %zu nodes%s\n", stem.c_str(), frame.access.nodes.size(), steady ? "" : " (not steady)");
  const bool matches = check_reference(px, stem, refs);
  return steady && matches ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out = ".";
  std::string language = "en";
  std::set<std::string> only;
  References refs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--language" && i + 1 < argc) language = argv[++i];
    else if (a == "--scene" && i + 1 < argc) only.insert(argv[++i]);
    else if (a == "--reference" && i + 1 < argc && !refs.write) refs.compare = argv[++i];
    else if (a == "--write-reference" && i + 1 < argc && !refs.compare) refs.write = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: vornet-desk-shots [--out DIR] [--language TAG] [--scene NAME]... "
                   "[--reference DIR | --write-reference DIR]\n");
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  int status = 0;
  for (const auto& scene : scenes()) {
    if (!only.empty() && !only.contains(scene.name)) continue;
    for (bool dark : {false, true}) {
      const int shot = shoot(scene, language, dark, out, refs);
      if (shot == kNoRenderer) return kNoRenderer;
      status |= shot;
    }
  }
  return status;
}
