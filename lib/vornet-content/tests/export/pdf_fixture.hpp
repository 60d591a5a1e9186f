#pragma once
// Helpers of the PDF export tests: a memory sink, a plan with a smooth test
// picture in its tiles, and running the PDF command-line tools.
#include <fmt/core.h>
#include <png.h>

#include <array>
#include <memory>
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

// A page as poppler draws it, compared with the sheet's tiles. Poppler gives
// an image the device pixels from floor(left) to floor(right) + 1, so an image
// whose edges fall exactly on pixel boundaries (as every cell of an exported
// page does) is widened by one pixel, and below four times enlargement it is
// resampled bilinearly: at the sheet's own size every cell comes back shifted
// and blurred although the page places it exactly. Drawn at four times the
// size the cells are replicated instead; the mean of each 4 x 4 block gives
// the page at the sheet's size (`plain`). A cell edge that lands a hair below
// a device pixel still starts one device pixel early, a quarter of a sheet
// pixel, so `aligned` also lets each cell sit up to one device pixel off in
// either direction and keeps the best of those nine placements.
struct PagePsnr {
  double plain = 0;
  double aligned = 0;
};

inline std::expected<PagePsnr, std::string> page_psnr(const std::filesystem::path& file, std::size_t page,
                                                      const document::Level& level,
                                                      const sheet_raster::TileSource& tiles,
                                                      const std::filesystem::path& prefix) {
  constexpr std::uint32_t k = 4;
  const std::uint32_t w = level.size.width, h = level.size.height;
  run(fmt::format("pdftoppm -f {} -l {} -singlefile -scale-to-x {} -scale-to-y {} {} {}", page, page, w * k, h * k,
                  file.string(), prefix.string()));
  const auto big = read_ppm(prefix.string() + ".ppm");
  std::filesystem::remove(prefix.string() + ".ppm");
  if (big.w != w * k || big.h != h * k) return std::unexpected(fmt::format("page {} did not render at {}x{}", page, w * k, h * k));
  std::vector<document::SharedRaster> cells;
  for (std::uint32_t r = 0; r * 512 < h; ++r) {
    for (std::uint32_t c = 0; c * 512 < w; ++c) {
      auto t = tiles(level.id, c, r);
      if (!t) return std::unexpected(t.error().text);
      cells.push_back(*t);
    }
  }
  const std::uint32_t columns = (w + 511) / 512;
  const std::size_t iw = std::size_t{big.w} + 1;
  // Every entry but the first row and column is written before it is read; a
  // zero-filled table of a page at four times its size cost as much as the sums.
  const auto sum = std::make_unique_for_overwrite<std::uint64_t[]>(iw * (std::size_t{big.h} + 1));
  std::fill_n(sum.get(), iw, std::uint64_t{0});
  for (std::size_t y = 1; y <= big.h; ++y) sum[y * iw] = 0;
  std::vector<double> plain(cells.size()), best(cells.size() * 9);
  // The loops below run over every device pixel of every page; they use plain
  // pointers and precomputed block edges because test code is built without
  // optimisation and a function call per read made this the slowest check.
  std::vector<std::size_t> x0s, x1s, y0s, y1s;
  const auto edges = [&](long origin, std::uint32_t count, long limit, std::vector<std::size_t>& lo,
                         std::vector<std::size_t>& hi) {
    lo.resize(count);
    hi.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const long a = origin + long{i} * k;
      lo[i] = static_cast<std::size_t>(std::clamp(a, 0L, limit));
      hi[i] = static_cast<std::size_t>(std::clamp(a + long{k}, 0L, limit));
    }
  };
  for (std::size_t ch = 0; ch < 3; ++ch) {
    // Summed-area table of the channel: any block sum in four reads.
    std::uint64_t* const table = sum.get();
    const std::uint8_t* const source = big.rgb.data();
    for (std::uint32_t y = 0; y < big.h; ++y) {
      std::uint64_t row = 0;
      const std::uint8_t* in = source + std::size_t{y} * big.w * 3 + ch;
      const std::uint64_t* above = table + std::size_t{y} * iw + 1;
      std::uint64_t* out = table + (std::size_t{y} + 1) * iw + 1;
      for (std::uint32_t x = 0; x < big.w; ++x, in += 3) {
        row += *in;
        out[x] = above[x] + row;
      }
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto& tile = *cells[i];
      const long ox = static_cast<long>(i % columns) * 512 * k, oy = static_cast<long>(i / columns) * 512 * k;
      const std::uint8_t* const pixels = tile.pixels.data();
      for (int o = 0; o < 9; ++o) {
        const long dx = o % 3 - 1, dy = o / 3 - 1;
        edges(ox + dx, tile.width, static_cast<long>(big.w), x0s, x1s);
        edges(oy + dy, tile.height, static_cast<long>(big.h), y0s, y1s);
        const std::size_t* const a = x0s.data();
        const std::size_t* const b = x1s.data();
        double se = 0;
        for (std::uint32_t y = 0; y < tile.height; ++y) {
          const std::uint64_t* const top = table + y0s[y] * iw;
          const std::uint64_t* const bottom = table + y1s[y] * iw;
          const std::size_t rows = y1s[y] - y0s[y];
          const std::uint8_t* px = pixels + std::size_t{y} * tile.width * 3 + ch;
          for (std::uint32_t x = 0; x < tile.width; ++x, px += 3) {
            const std::size_t area = (b[x] - a[x]) * rows;
            const double mean =
                area == 0 ? 0.0
                          : (static_cast<double>(bottom[b[x]]) - static_cast<double>(top[b[x]]) -
                             static_cast<double>(bottom[a[x]]) + static_cast<double>(top[a[x]])) /
                                static_cast<double>(area);
            const double d = mean - *px;
            se += d * d;
          }
        }
        best[i * 9 + static_cast<std::size_t>(o)] += se;
        if (o == 4) plain[i] += se;
      }
    }
  }
  double se_plain = 0, se_aligned = 0, count = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    se_plain += plain[i];
    se_aligned += *std::min_element(best.begin() + static_cast<std::ptrdiff_t>(i * 9),
                                    best.begin() + static_cast<std::ptrdiff_t>(i * 9 + 9));
    count += 3.0 * cells[i]->width * cells[i]->height;
  }
  auto db = [&](double se) { return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / se); };
  return PagePsnr{db(se_plain), db(se_aligned)};
}

}  // namespace pdf_fixture
