#pragma once
// Helpers of the PDF export tests: a memory sink, a plan with a smooth test
// picture in its tiles, and running the PDF command-line tools.
#include <fmt/core.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <algorithm>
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

// A binary PPM (P6, 8-bit) as pdftoppm writes it; empty on any other form.
inline Image read_ppm(const std::filesystem::path& path) {
  Image out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned w = 0, h = 0, max = 0;
  if (std::fscanf(f, "P6 %u %u %u", &w, &h, &max) == 3 && max == 255 && std::fgetc(f) != EOF) {
    out.rgb.resize(std::size_t{w} * h * 3);
    if (std::fread(out.rgb.data(), 1, out.rgb.size(), f) == out.rgb.size()) {
      out.w = w;
      out.h = h;
    } else {
      out.rgb.clear();
    }
  }
  std::fclose(f);
  return out;
}

// The mean of each k x k block.
inline Image reduce(const Image& big, std::uint32_t k) {
  Image out;
  out.w = big.w / k;
  out.h = big.h / k;
  out.rgb.assign(std::size_t{out.w} * out.h * 3, 0);
  std::vector<std::uint32_t> sums(std::size_t{out.w} * 3);
  for (std::uint32_t y = 0; y < out.h; ++y) {
    std::fill(sums.begin(), sums.end(), 0U);
    for (std::uint32_t dy = 0; dy < k; ++dy) {
      const std::uint8_t* row = big.rgb.data() + (std::size_t{y} * k + dy) * big.w * 3;
      for (std::size_t x = 0; x < std::size_t{out.w} * k; ++x) {
        for (std::size_t ch = 0; ch < 3; ++ch) sums[x / k * 3 + ch] += row[x * 3 + ch];
      }
    }
    std::uint8_t* dst = out.rgb.data() + std::size_t{y} * out.w * 3;
    for (std::size_t i = 0; i < sums.size(); ++i) dst[i] = static_cast<std::uint8_t>((sums[i] + k * k / 2) / (k * k));
  }
  return out;
}

// Page `page` (from 1) of a PDF file as poppler draws it at `w` x `h` pixels.
// Poppler's rasteriser gives an image the device pixels from floor(left) to
// floor(right) + 1, so an image whose edges fall exactly on pixel boundaries
// (as every cell of an exported page does) is widened by one pixel, and below
// four times enlargement it is resampled bilinearly: at the sheet's own size
// every cell comes back shifted and blurred although the page places it
// exactly. Drawn at four times the size the cells are replicated instead and
// the widening is a quarter of a sheet pixel; the mean of each 4 x 4 block
// gives the page at the sheet's size.
inline Image render(const std::filesystem::path& file, std::size_t page, std::uint32_t w, std::uint32_t h,
                    const std::filesystem::path& prefix) {
  constexpr std::uint32_t kFactor = 4;
  run(fmt::format("pdftoppm -f {} -l {} -singlefile -scale-to-x {} -scale-to-y {} {} {}", page, page, w * kFactor,
                  h * kFactor, file.string(), prefix.string()));
  const auto big = read_ppm(prefix.string() + ".ppm");
  std::filesystem::remove(prefix.string() + ".ppm");
  if (big.w != w * kFactor || big.h != h * kFactor) return {};
  return reduce(big, kFactor);
}

// PSNR of a rendered page against the tiles of the sheet's exported level.
inline std::expected<double, std::string> page_psnr(const std::filesystem::path& file, std::size_t page,
                                                    const document::Level& level,
                                                    const sheet_raster::TileSource& tiles,
                                                    const std::filesystem::path& prefix) {
  const Image img = render(file, page, level.size.width, level.size.height, prefix);
  if (img.w != level.size.width || img.h != level.size.height) {
    return std::unexpected(fmt::format("page {} did not render at {}x{}", page, level.size.width, level.size.height));
  }
  double se = 0;
  std::uint64_t count = 0;
  for (std::uint32_t r = 0; r * 512 < level.size.height; ++r) {
    for (std::uint32_t c = 0; c * 512 < level.size.width; ++c) {
      auto t = tiles(level.id, c, r);
      if (!t) return std::unexpected(t.error().text);
      for (std::uint32_t y = 0; y < (*t)->height; ++y) {
        for (std::uint32_t x = 0; x < (*t)->width * 3; ++x) {
          const double d = img.rgb[(std::size_t{r * 512 + y} * img.w) * 3 + std::size_t{c} * 512 * 3 + x] -
                           (*t)->pixels[std::size_t{y} * (*t)->width * 3 + x];
          se += d * d;
          ++count;
        }
      }
    }
  }
  const double mse = se / static_cast<double>(count);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace pdf_fixture
