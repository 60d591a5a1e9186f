#pragma once
// Helpers of the PDF export tests: a memory sink, a plan with a smooth test
// picture in its tiles, and running the PDF command-line tools.
#include <fmt/core.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vornet-content/export/sheet_pdf.hpp"

namespace pdf_fixture {
using namespace vornet::content;
namespace document = vornet::document;

class Memory final : public exporting::Output {
 public:
  std::vector<std::uint8_t> bytes;
  std::expected<void, exporting::IoError> write(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
  [[nodiscard]] std::string text() const { return {bytes.begin(), bytes.end()}; }
};

inline document::Plan plan(std::uint32_t w, std::uint32_t h, double paper_w, double paper_h) {
  document::Plan p;
  p.levels.push_back(document::Level{1, 1.0, {w, h}});
  p.paper = document::PaperSize{paper_w, paper_h};
  return p;
}

// A smooth picture with coarse features, so rasterising the PDF page at another
// resolution compares well with the source.
inline std::uint8_t picture(std::uint32_t x, std::uint32_t y, int k) {
  return static_cast<std::uint8_t>(128 + 100 * std::sin(x / 37.0 + k) * std::cos(y / 53.0 - k));
}

inline sheet_raster::TileSource tiles(std::uint32_t w, std::uint32_t h) {
  return [w, h](std::uint64_t, std::uint32_t c, std::uint32_t r) -> std::expected<document::SharedRaster, sheet_raster::TileError> {
    const std::uint32_t tw = std::min(w - c * 512, 512U), th = std::min(h - r * 512, 512U);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(tw) * th * 3);
    for (std::uint32_t y = 0; y < th; ++y) {
      for (std::uint32_t x = 0; x < tw; ++x) {
        for (int k = 0; k < 3; ++k) px[(static_cast<std::size_t>(y) * tw + x) * 3 + k] = picture(c * 512 + x, r * 512 + y, k);
      }
    }
    return std::make_shared<const document::Raster>(*document::Raster::make(tw, th, std::move(px)));
  };
}

inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = pclose(p);
  if (status != 0) out += "\n[exit " + std::to_string(status) + "]";
  return out;
}

inline bool have(const char* tool) { return run(std::string("command -v ") + tool + " >/dev/null 2>&1; echo $?").starts_with("0"); }

struct Image {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
};

inline Image read_png(const std::filesystem::path& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return out;
  img.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) return {};
  out.w = img.width;
  out.h = img.height;
  return out;
}

}  // namespace pdf_fixture
