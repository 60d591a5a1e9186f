// vornet-desk-shots: renders named scenes of the desk at 1280x800 in the
// light and dark themes to PNG and writes each scene's accessibility tree.
//   vornet-desk-shots [--out DIR] [--language TAG] [--scene NAME]
#include "scenes.hpp"

#include <vornet-image/png.hpp>

#include <gui/harness.hpp>
#include <gui/renderer.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    return all;
  }();
  return list;
}

int shoot(const Scene& scene, const std::string& language, bool dark, const std::filesystem::path& out) {
  std::optional<Desk> desk;
  vornet::ui::Services services;
  services.window = vornet::ui::WindowState{};
  State initial = scene.state();
  initial.settings.theme = dark ? vornet::app::settings::Theme::Dark : vornet::app::settings::Theme::Light;
  std::string failure;
  gui::Harness h(
      [&](gui::Context& ctx) {
        if (!desk) {
          auto d = Desk::with_locales(ctx, 8192, vornet::app::application::Application(std::move(initial)), {language});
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
  if (!failure.empty()) {
    std::fprintf(stderr, "vornet-desk-shots: %s\n", failure.c_str());
    return 1;
  }
  if (!steady) std::fprintf(stderr, "vornet-desk-shots: %s keeps repainting: %s\n", scene.name, steady.error().c_str());
  auto gl = gui::GlRenderer::create(1280, 800);
  if (!gl) {
    std::fprintf(stderr, "vornet-desk-shots: %s\n", gl.error().c_str());
    return 1;
  }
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
  return steady ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out = ".";
  std::string language = "en";
  std::optional<std::string> only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--language" && i + 1 < argc) language = argv[++i];
    else if (a == "--scene" && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: vornet-desk-shots [--out DIR] [--language TAG] [--scene NAME]\n");
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  int status = 0;
  for (const auto& scene : scenes()) {
    if (only && *only != scene.name) continue;
    for (bool dark : {false, true}) status |= shoot(scene, language, dark, out);
  }
  return status;
}
