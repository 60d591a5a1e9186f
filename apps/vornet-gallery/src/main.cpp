// vornet-gallery: renders every control in both themes to PNG and writes the
// accessibility tree beside it.
//   vornet-gallery [--out DIR] [--scale S]
#include "scene.hpp"

#include <vornet-image/png.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// For each theme, prepares the gallery, renders it at the asked scale and writes a PNG and a JSON
// tree into the output directory. Bad arguments return 2, a render or encoding failure 1. An
// option given last without its value also ends in the usage message.
int main(int argc, char** argv) {
  std::filesystem::path out = ".";
  float scale = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--scale" && i + 1 < argc) scale = std::strtof(argv[++i], nullptr);
    else {
      std::fprintf(stderr, "usage: vornet-gallery [--out DIR] [--scale S]\n");
      return 2;
    }
  }
  // Written as a negated range so that NaN is refused too. Text that is no number parses as 0 and
  // fails here.
  if (!(scale >= 0.5f && scale <= 4)) {
    std::fprintf(stderr, "vornet-gallery: scale must lie between 0.5 and 4\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  for (bool dark : {false, true}) {
    const char* name = dark ? "gallery-dark" : "gallery-light";
    gallery::Run run = gallery::prepare(dark);
    run.harness->set_pixels_per_point(scale);
    // The layout stays 1280 by 800 points; a scale of 2 gives 2560 by 1600 pixels.
    auto w = std::uint32_t(1280 * scale), h = std::uint32_t(800 * scale);
    auto px = gallery::render_rgba(run, w, h);
    if (!px) {
      std::fprintf(stderr, "vornet-gallery: %s\n", px.error().c_str());
      return 1;
    }
    auto png = vornet::image::encode_png(*px, w, h, 4);
    if (!png) {
      std::fprintf(stderr, "vornet-gallery: %s\n", png.error().c_str());
      return 1;
    }
    std::ofstream(out / (std::string(name) + ".png"), std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    std::ofstream(out / (std::string(name) + ".json")) << run.harness->output().access.to_json() << "\n";
    std::printf("%s: %zu widgets\n", name, run.harness->output().access.nodes.size());
  }
  return 0;
}
