#pragma once
// Our own PDF writer for sheet exports: an object table that streams whole
// objects and ends with a classic cross-reference table, one page per sheet
// showing its raster in 512-pixel image cells with an optional vector overlay
// of marks, and drawing sets with an outline of the sheets' titles.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vornet-content/export/destination.hpp"
#include "vornet-content/export/marks.hpp"
#include "vornet-content/export/sheet_pdf_links.hpp"
#include "vornet-content/export/sheet_raster.hpp"
#include "vornet-document/sheet.hpp"

namespace vornet::content::sheet_pdf {

using exporting::IoError;
using Result = std::expected<void, IoError>;

inline constexpr std::size_t kMaxObjects = 0x80000;
inline constexpr std::uint64_t kMaxOffset = 10'000'000'000ULL;

class Objects {
 public:
  static std::expected<Objects, IoError> make(exporting::Output& sink);

  std::expected<std::int32_t, IoError> reserve();
  // Writes "N 0 obj" + body + "endobj" at a reserved number.
  Result object_at(std::int32_t number, std::string_view body);
  // Writes a stream object; `dictionary` holds the entries without /Length.
  Result stream_at(std::int32_t number, std::string_view dictionary, std::span<const std::uint8_t> data);
  std::expected<std::int32_t, IoError> object(std::string_view body);
  Result document(std::span<const std::int32_t> pages, std::optional<std::int32_t> outline);
  Result bookmarks(std::int32_t root, std::span<const std::int32_t> pages, std::span<const std::string> titles);
  Result finish();

  [[nodiscard]] std::int32_t next_number() const { return next_; }
  [[nodiscard]] std::uint64_t position() const { return position_; }

 private:
  explicit Objects(exporting::Output& sink) : sink_(&sink) {}
  Result put(std::int32_t number, std::string head, std::span<const std::uint8_t> data, std::string_view tail);
  std::vector<std::uint64_t> offsets_;
  exporting::Output* sink_;
  std::uint64_t position_ = 0;
  std::int32_t next_ = 1;
};

std::string io_error(const IoError& e);
// The shortest text of a number as a 32-bit float that reads back the same.
std::string num(double v);
// A PDF text string: literal for printable ASCII, else UTF-16BE hex with a BOM.
std::string text_string(std::string_view utf8);
std::expected<void, std::string> check_cancelled(const std::function<bool()>& cancelled);

namespace marks {
struct Overlay {
  std::vector<std::uint8_t> content;  // zlib-compressed content stream
  std::set<std::uint8_t> alphas;
};
// The uncompressed content operations of the overlay.
std::string overlay_operations(const content::marks::Marks& marks, double page_height);
std::expected<Overlay, IoError> overlay(const content::marks::Marks& marks, double page_height);
}  // namespace marks

std::expected<std::vector<std::uint8_t>, IoError> deflate(std::span<const std::uint8_t> bytes);

struct Refusal {
  enum class Kind { NoPaperSize, TooLarge, Nothing } kind = Kind::Nothing;
  std::string reason;  // the plan's text for NoPaperSize
};

class SheetPdf {
 public:
  static std::expected<SheetPdf, Refusal> make(const document::Plan& plan);

  Result structure(Objects& objects, std::int32_t page, std::span<const std::int32_t> annotations,
                   const content::marks::Marks* marks) const;
  // Writes every cell image in row order; texts are final error messages.
  std::expected<void, std::string> write_images(const sheet_raster::TileSource& source, Objects& objects,
                                                const std::function<bool()>& cancelled,
                                                const std::function<void()>& image_done) const;
  // The page's drawing of its cells, whose images are numbered from `first_image`.
  [[nodiscard]] std::string content_stream(std::int64_t first_image) const;

  std::uint64_t level = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t columns = 0, rows = 0;
  double paper[2] = {0, 0};  // millimetres
  double page[2] = {0, 0};   // points
};

Result image(Objects& objects, const document::Raster& tile);

// One sheet of a drawing set as the export driver hands it over.
struct SetPage {
  std::string title;
  document::Plan plan;
  sheet_raster::TileSource tiles;
  const content::marks::Marks* marks = nullptr;
};

struct SetOptions {
  bool outline = true;
  std::function<bool()> cancelled;
  std::function<void(std::size_t done, std::size_t total)> progress;
};

// Link annotations between the sheets of a set: the link areas of each page,
// in page order (pages past the end have none), drawn in one style.
struct SetLinks {
  links::LinkStyle style;
  std::span<const std::vector<links::Hotspot>> hotspots;
};

// Writes a whole drawing set, with links when given; errors are the final texts.
std::expected<void, std::string> write_set(exporting::Output& sink, std::span<const SetPage> pages,
                                           const SetOptions& options, const SetLinks* links = nullptr);

}  // namespace vornet::content::sheet_pdf
