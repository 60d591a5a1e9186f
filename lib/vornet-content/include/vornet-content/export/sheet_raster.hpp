#pragma once
// PNG export of a sheet at its full source resolution. Only one strip of
// 512-pixel tiles is held at a time: assembled from the tile source, painted
// with the marks and streamed row by row through the PNG encoder.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "vornet-content/export/destination.hpp"
#include "vornet-content/export/marks.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-document/sheet.hpp"

namespace vornet::content::sheet_raster {

inline constexpr std::uint32_t kTile = 512;
inline constexpr std::uint64_t kMaxTiles = 4096;

enum class Ineligible { NoRaster, TooManyTiles };

struct TileError {
  bool failure = false;  // a source failure (kept by the caller's failure slot) or a plain text
  std::string text;
};

// Fetches tile (column, row) of the level with this id.
using TileSource =
    std::function<std::expected<document::SharedRaster, TileError>(std::uint64_t level, std::uint32_t column,
                                                                   std::uint32_t row)>;

struct Control {
  std::function<bool()> cancelled;
  // (tiles done, the caller's second value)
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  std::uint64_t second = 0;
};

struct MarksOnSheet {
  const marks::Marks* marks = nullptr;
  double extent[2] = {0, 0};  // sheet width and height in mark units
};

class SheetRaster {
 public:
  static std::expected<SheetRaster, Ineligible> make(const document::Plan& plan);

  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> tile_size(std::uint32_t column, std::uint32_t row) const;
  [[nodiscard]] std::expected<void, std::string> validate_tile(std::uint32_t column, std::uint32_t row,
                                                               const document::Raster& tile) const;
  [[nodiscard]] std::uint64_t png_working_bytes() const;
  std::expected<void, exporting::IoError> paint_strip(std::span<std::uint8_t> strip, std::size_t filled,
                                                      const MarksOnSheet& marks, std::uint32_t index) const;
  std::expected<void, exporting::IoError> write_png(exporting::Output& out, std::optional<MarksOnSheet> marks,
                                                    const TileSource& source, const Control& control) const;

  std::uint64_t level = 0;
  double scale = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t columns = 0, rows = 0;
};

}  // namespace vornet::content::sheet_raster
