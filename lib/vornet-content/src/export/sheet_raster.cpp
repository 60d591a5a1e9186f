/*
 * Encodes a sheet's tiled raster as an RGB PNG, holding one tile-high strip in memory instead of
 * the whole sheet. SheetRaster::make() fixes the tile grid from the plan's first level. For each
 * grid row, write_png() fetches and checks the tiles, copies them into the strip, paints the marks
 * over them and hands the pixel rows to libpng. Encoder collects the output bytes and keeps the
 * first error, which guarded() turns into a plain false.
 */
#include "vornet-content/export/sheet_raster.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <new>
#include <vector>

#include "vornet-content/export/raster.hpp"

namespace vornet::content::sheet_raster {

using exporting::IoError;
using exporting::IoKind;

namespace {
const char* const kCanceled = "Export canceled";

// libpng reports errors through longjmp; this state carries what happened
// across that jump and buffers output in 4 KiB pieces.
struct Encoder {
  exporting::Output* out = nullptr;
  std::optional<IoError> error;
  std::vector<std::uint8_t> buffer;
  png_structp png = nullptr;
  png_infop info = nullptr;

  ~Encoder() {
    // Runs on every exit from write_png(), including the one where the info struct could not be
    // created.
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  void push(const std::uint8_t* data, std::size_t size) {
    if (error) return;
    buffer.insert(buffer.end(), data, data + size);
    // 4096 is a threshold, not a fixed size: a larger push goes out whole in one write.
    if (buffer.size() >= 4096) drain();
  }
  void drain() {
    if (error || buffer.empty()) return;
    if (auto r = out->write(buffer); !r) error = r.error();
    buffer.clear();
  }
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* e = static_cast<Encoder*>(png_get_io_ptr(png));
  e->push(data, size);
  // png_error() does not return; it goes through on_error() and jumps back into guarded().
  if (e->error) png_error(png, "write failed");
}
void on_flush(png_structp png) {
  auto* e = static_cast<Encoder*>(png_get_io_ptr(png));
  // A failed write only sets the error here, without a jump; guarded() notices it after the call.
  e->drain();
}
void on_error(png_structp png, png_const_charp message) {
  auto* e = static_cast<Encoder*>(png_get_error_ptr(png));
  // Keeps an output error already recorded, so the caller sees the real cause and not "write
  // failed".
  if (!e->error) e->error = IoError{IoKind::Other, std::string("PNG encoder: ") + message};
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Runs one libpng call; false when it failed (the error is in the encoder).
template <typename F>
bool guarded(Encoder& e, F&& f) {
  // The jump point is valid only while this frame is live, so it is set again for each call. A
  // jump skips destructors, so f should own nothing that needs one.
  if (setjmp(png_jmpbuf(e.png))) return false;
  f();
  return !e.error;
}
}  // namespace

std::expected<SheetRaster, Ineligible> SheetRaster::make(const document::Plan& plan) {
  if (plan.levels.empty()) return std::unexpected(Ineligible::NoRaster);
  const auto& l = plan.levels.front();
  SheetRaster r;
  r.level = l.id;
  r.scale = l.scale;
  r.width = l.size.width;
  r.height = l.size.height;
  // Rounds up, so a width of kTile + 1 gives two columns. The 64-bit sum keeps widths near the
  // 32-bit limit from wrapping.
  r.columns = static_cast<std::uint32_t>((static_cast<std::uint64_t>(r.width) + kTile - 1) / kTile);
  r.rows = static_cast<std::uint32_t>((static_cast<std::uint64_t>(r.height) + kTile - 1) / kTile);
  const std::uint64_t tiles = static_cast<std::uint64_t>(r.columns) * r.rows;
  // A zero width or height gives no tiles and is refused too, so an accepted raster has at least
  // one.
  if (tiles < 1 || tiles > kMaxTiles) return std::unexpected(Ineligible::TooManyTiles);
  return r;
}

// Tiles in the last column and row are cut to the sheet, and positions beyond the grid give 0.
// With a width of kTile + 10, column 1 is 10 wide and column 2 is 0.
std::pair<std::uint32_t, std::uint32_t> SheetRaster::tile_size(std::uint32_t column, std::uint32_t row) const {
  const std::uint64_t x = static_cast<std::uint64_t>(column) * kTile, y = static_cast<std::uint64_t>(row) * kTile;
  const auto w = x >= width ? 0 : std::min<std::uint64_t>(width - x, kTile);
  const auto h = y >= height ? 0 : std::min<std::uint64_t>(height - y, kTile);
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::expected<void, std::string> SheetRaster::validate_tile(std::uint32_t column, std::uint32_t row,
                                                            const document::Raster& tile) const {
  const auto [w, h] = tile_size(column, row);
  // Pixels must be packed RGB without row padding, because write_png() steps through them by width
  // * 3.
  if (tile.width != w || tile.height != h ||
      tile.pixels.size() != static_cast<std::uint64_t>(w) * h * 3) {
    return std::unexpected(std::string("Source tile dimensions disagree with the sheet grid"));
  }
  return {};
}

std::uint64_t SheetRaster::png_working_bytes() const {
  // Counts three bytes per pixel for one strip and eight more rows, so the figure stops growing
  // once the height passes kTile.
  return static_cast<std::uint64_t>(width) * (std::min<std::uint64_t>(height, kTile) + 8) * 3;
}

std::expected<void, IoError> SheetRaster::paint_strip(std::span<std::uint8_t> strip, std::size_t filled,
                                                      const MarksOnSheet& m, std::uint32_t index) const {
  const std::uint64_t top = static_cast<std::uint64_t>(index) * kTile;
  const std::uint64_t rows = top >= height ? 0 : std::min<std::uint64_t>(height - top, kTile);
  // The canvas covers only the filled rows, and top tells it where they lie on the sheet. The
  // scales turn mark units into pixels: 4000 pixels over an extent of 2 gives 2000 per unit.
  const auto canvas = marks::raster::Canvas::make(
      strip.first(std::min(filled, strip.size())), width, rows, marks::raster::Format::Rgb,
      static_cast<float>(width / m.extent[0]), static_cast<float>(height / m.extent[1]), static_cast<float>(top));
  if (!canvas) return std::unexpected(IoError{IoKind::Other, canvas.error()});
  auto c = *canvas;
  if (m.marks) marks::raster::paint(*m.marks, c);
  return {};
}

std::expected<void, IoError> SheetRaster::write_png(exporting::Output& out, std::optional<MarksOnSheet> marks,
                                                    const TileSource& source, const Control& control) const {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> strip;
  try {
    // One buffer serves every strip; a sheet shorter than kTile needs only its own height.
    strip.assign(row_bytes * std::min<std::uint32_t>(height, kTile), 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError{IoKind::Other, "Cannot reserve memory for the export strip"});
  }
  auto cancelled = [&] { return control.cancelled && control.cancelled(); };

  Encoder e;
  e.out = &out;
  e.buffer.reserve(8192);
  e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, on_error, on_warning);
  if (!e.png) return std::unexpected(IoError{IoKind::Other, "PNG encoder: cannot start"});
  e.info = png_create_info_struct(e.png);
  if (!e.info) return std::unexpected(IoError{IoKind::Other, "PNG encoder: cannot start"});
  const bool started = guarded(e, [&] {
    png_set_write_fn(e.png, &e, on_write, on_flush);
    png_set_compression_level(e.png, 6);
    png_set_IHDR(e.png, e.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(e.png, e.info);
  });
  if (!started) return std::unexpected(*e.error);

  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      if (cancelled()) return std::unexpected(IoError{IoKind::Interrupted, kCanceled});
      auto tile = source(level, c, r);
      if (!tile) return std::unexpected(IoError{IoKind::Other, tile.error().text});
      // A source may succeed yet hand back no tile; that ends the export like a tile of the wrong
      // size.
      if (!*tile) return std::unexpected(IoError{IoKind::Other, "Source tile dimensions disagree with the sheet grid"});
      const auto& t = **tile;
      if (auto v = validate_tile(c, r, t); !v) return std::unexpected(IoError{IoKind::Other, v.error()});
      const std::size_t tile_row = static_cast<std::size_t>(t.width) * 3;
      for (std::uint32_t k = 0; k < t.height; ++k) {
        // Column c starts c * kTile pixels into the row, at three bytes each, and k counts rows
        // down from the top of the strip.
        const std::size_t at = static_cast<std::size_t>(c) * kTile * 3 + static_cast<std::size_t>(k) * row_bytes;
        if (at + tile_row > strip.size()) {
          return std::unexpected(IoError{IoKind::InvalidData, "Source tile does not fit the export strip"});
        }
        std::copy_n(t.pixels.data() + static_cast<std::size_t>(k) * tile_row, tile_row, strip.data() + at);
      }
      // Counts finished tiles from 1 in row order: with 4 columns, r = 1 and c = 2 report 7.
      if (control.progress) control.progress(static_cast<std::uint64_t>(r) * columns + c + 1, control.second);
    }
    // The last strip may be shorter. Rows past this count still hold the previous strip's pixels
    // and must not be painted or written.
    const std::size_t strip_rows = tile_size(0, r).second;
    const std::size_t filled = strip_rows * row_bytes;
    if (filled > strip.size()) {
      return std::unexpected(IoError{IoKind::InvalidData, "Sheet strip does not fit the export strip"});
    }
    // Marks wait until the whole strip is copied, otherwise a later tile would overwrite a mark
    // that crosses its edge.
    if (marks) {
      if (auto p = paint_strip(strip, filled, *marks, r); !p) return p;
    }
    for (std::size_t k = 0; k < strip_rows; ++k) {
      if (cancelled()) return std::unexpected(IoError{IoKind::Interrupted, kCanceled});
      auto* row = strip.data() + k * row_bytes;
      if (!guarded(e, [&] { png_write_row(e.png, row); })) return std::unexpected(*e.error);
    }
  }
  if (!guarded(e, [&] { png_write_end(e.png, nullptr); })) return std::unexpected(*e.error);
  // Sends what is left below the 4096 threshold, without which the end of the PNG could be lost.
  // This runs outside guarded(), so the error is checked by hand.
  e.drain();
  if (e.error) return std::unexpected(*e.error);
  return {};
}

}  // namespace vornet::content::sheet_raster
