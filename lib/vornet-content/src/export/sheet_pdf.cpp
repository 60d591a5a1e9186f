#include "vornet-content/export/sheet_pdf.hpp"

#include <fmt/core.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "vornet-content/export/text.hpp"

namespace vornet::content::sheet_pdf {

namespace {
IoError other(std::string text) { return IoError{exporting::IoKind::Other, std::move(text)}; }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string ref(std::int32_t n) { return fmt::format("{} 0 R", n); }
}  // namespace

// Shortest text of a 32-bit float that reads back the same (fmt prints it so).
std::string num(double v) {
  const float f = static_cast<float>(v);
  std::string s = fmt::format("{}", f);
  // PDF has no exponent notation.
  if (s.find_first_of("eE") != std::string::npos) s = fmt::format("{:.6f}", f);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string io_error(const IoError& e) { return "Cannot write PDF: " + e.text; }

std::expected<void, std::string> check_cancelled(const std::function<bool()>& cancelled) {
  if (cancelled && cancelled()) return std::unexpected(std::string("PDF export canceled"));
  return {};
}

std::expected<std::vector<std::uint8_t>, IoError> deflate(std::span<const std::uint8_t> bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK) {
    return std::unexpected(other("compression failed"));
  }
  out.resize(size);
  return out;
}

std::string text_string(std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (ascii) {
    std::string s = "(";
    for (char c : utf8) {
      if (c == '(' || c == ')' || c == '\\') s += '\\';
      s += c;
    }
    return s + ")";
  }
  std::string s = "<FEFF";
  for (char32_t c : content::marks::text::decode_utf8(utf8)) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      s += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10U), 0xDC00 + (v & 0x3FFU));
    } else {
      s += fmt::format("{:04X}", static_cast<std::uint32_t>(c));
    }
  }
  return s + ">";
}

std::expected<Objects, IoError> Objects::make(exporting::Output& sink) {
  static constexpr std::uint8_t kHeader[15] = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n',
                                               '%', 0x80, 0x80, 0x80, 0x80, '\n'};
  Objects o(sink);
  if (auto r = sink.write(kHeader); !r) return std::unexpected(r.error());
  o.position_ = sizeof kHeader;
  return o;
}

std::expected<std::int32_t, IoError> Objects::reserve() {
  if (offsets_.size() >= kMaxObjects) return std::unexpected(other("PDF object count limit exceeded"));
  offsets_.push_back(0);
  return next_++;
}

Result Objects::put(std::int32_t number, std::string head, std::span<const std::uint8_t> data,
                    std::string_view tail) {
  if (number < 1 || static_cast<std::size_t>(number) > offsets_.size()) {
    return std::unexpected(other("PDF object was not reserved"));
  }
  auto& offset = offsets_[static_cast<std::size_t>(number) - 1];
  if (offset != 0) return std::unexpected(other("PDF object was written twice"));
  std::vector<std::uint8_t> chunk;
  chunk.reserve(head.size() + data.size() + tail.size());
  chunk.insert(chunk.end(), head.begin(), head.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  chunk.insert(chunk.end(), tail.begin(), tail.end());
  if (position_ + chunk.size() >= kMaxOffset) {
    return std::unexpected(other("PDF exceeds the cross-reference offset limit"));
  }
  if (auto r = sink_->write(chunk); !r) return r;
  offset = position_;
  position_ += chunk.size();
  return {};
}

Result Objects::object_at(std::int32_t number, std::string_view body) {
  return put(number, fmt::format("{} 0 obj\n{}\nendobj\n", number, body), {}, {});
}

Result Objects::stream_at(std::int32_t number, std::string_view dictionary, std::span<const std::uint8_t> data) {
  return put(number, fmt::format("{} 0 obj\n<< {} /Length {} >>\nstream\n", number, dictionary, data.size()), data,
             "\nendstream\nendobj\n");
}

std::expected<std::int32_t, IoError> Objects::object(std::string_view body) {
  auto n = reserve();
  if (!n) return n;
  if (auto r = object_at(*n, body); !r) return std::unexpected(r.error());
  return n;
}

Result Objects::document(std::span<const std::int32_t> pages, std::optional<std::int32_t> outline) {
  auto catalog = reserve();
  if (!catalog) return std::unexpected(catalog.error());
  std::string body = "<< /Type /Catalog /Pages 2 0 R";
  if (outline) body += " /Outlines " + ref(*outline) + " /PageMode /UseOutlines";
  body += " >>";
  if (auto r = object_at(*catalog, body); !r) return r;
  if (pages.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(other("PDF page count does not fit"));
  }
  auto tree = reserve();
  if (!tree) return std::unexpected(tree.error());
  std::string kids;
  for (auto p : pages) kids += (kids.empty() ? "" : " ") + ref(p);
  return object_at(*tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
}

Result Objects::bookmarks(std::int32_t root, std::span<const std::int32_t> pages,
                          std::span<const std::string> titles) {
  std::vector<std::int32_t> items;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto n = reserve();
    if (!n) return std::unexpected(n.error());
    items.push_back(*n);
  }
  if (pages.empty()) return std::unexpected(other("PDF set has no pages"));
  const std::size_t count = std::min(pages.size(), titles.size());
  if (auto r = object_at(root, fmt::format("<< /Type /Outlines /First {} /Last {} /Count {} >>", ref(items.front()),
                                           ref(items.back()), items.size()));
      !r) {
    return r;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::string body = fmt::format("<< /Title {} /Parent {}", text_string(titles[i]), ref(root));
    if (i > 0) body += " /Prev " + ref(items[i - 1]);
    if (i + 1 < items.size()) body += " /Next " + ref(items[i + 1]);
    body += fmt::format(" /Dest [{} /Fit] >>", ref(pages[i]));
    if (auto r = object_at(items[i], body); !r) return r;
  }
  return {};
}

Result Objects::finish() {
  const std::size_t n = offsets_.size() + 1;
  std::string out = fmt::format("xref\n0 {}\n0000000000 65535 f \n", n);
  for (auto offset : offsets_) {
    if (offset == 0) {
      // What came before has to reach the sink as the format says, then stop.
      if (auto r = sink_->write(bytes_of(out)); !r) return r;
      return std::unexpected(other("PDF contains an unwritten object"));
    }
    out += fmt::format("{:010} 00000 n \n", offset);
  }
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", n, position_);
  return sink_->write(bytes_of(out));
}

namespace marks {
std::string overlay_operations(const content::marks::Marks& list, double page_height) {
  std::string s = fmt::format("q {} 0 0 {} 0 {} cm 1 J 1 j", num(72.0F / 25.4F), num(-(72.0F / 25.4F)),
                              num(page_height));
  std::optional<std::uint8_t> alpha;
  for (const auto& mark : list.marks()) {
    const auto* stroke = std::get_if<content::marks::Stroke>(&mark);
    const std::uint32_t colour = stroke ? stroke->colour : std::get<content::marks::Fill>(mark).colour;
    const auto a = static_cast<std::uint8_t>(colour >> 24U);
    if (!alpha || *alpha != a) {
      s += fmt::format(" /A{} gs", a);
      alpha = a;
    }
    const auto channel = [&](unsigned shift) { return num(static_cast<float>((colour >> shift) & 0xFFU) / 255.0F); };
    s += fmt::format(" {} {} {} {}", channel(0), channel(8), channel(16), stroke ? "RG" : "rg");
    auto point = [&](const content::marks::Point& p, const char* op) {
      s += fmt::format(" {} {} {}", num(p.x), num(p.y), op);
    };
    if (stroke) {
      s += fmt::format(" {} w", num(stroke->width));
      point(stroke->points.front(), "m");
      for (std::size_t i = 1; i < stroke->points.size(); ++i) point(stroke->points[i], "l");
      if (stroke->points.size() == 1) point(stroke->points.front(), "l");
      if (stroke->points.size() >= 3 && stroke->closed) s += " h";
      s += " S";
    } else {
      for (const auto& ring : std::get<content::marks::Fill>(mark).rings) {
        point(ring.front(), "m");
        for (std::size_t i = 1; i < ring.size(); ++i) point(ring[i], "l");
        s += " h";
      }
      s += " f";
    }
  }
  return s + " Q";
}

std::expected<Overlay, IoError> overlay(const content::marks::Marks& list, double page_height) {
  Overlay o;
  for (const auto& mark : list.marks()) {
    const auto* stroke = std::get_if<content::marks::Stroke>(&mark);
    o.alphas.insert(static_cast<std::uint8_t>((stroke ? stroke->colour : std::get<content::marks::Fill>(mark).colour) >> 24U));
  }
  auto z = deflate(bytes_of(overlay_operations(list, page_height)));
  if (!z) return std::unexpected(z.error());
  o.content = std::move(*z);
  return o;
}
}  // namespace marks

std::expected<SheetPdf, Refusal> SheetPdf::make(const document::Plan& plan) {
  if (const auto* reason = std::get_if<std::string>(&plan.paper)) {
    return std::unexpected(Refusal{Refusal::Kind::NoPaperSize, *reason});
  }
  const auto paper = std::get<document::PaperSize>(plan.paper);
  SheetPdf s;
  s.paper[0] = paper.width * 1000;
  s.paper[1] = paper.height * 1000;
  for (int i = 0; i < 2; ++i) {
    s.page[i] = s.paper[i] * 72 / 25.4;
    if (!std::isfinite(s.page[i]) || !(s.page[i] > 0) || s.page[i] > 14'400.000001) {
      return std::unexpected(Refusal{Refusal::Kind::TooLarge, {}});
    }
  }
  const auto raster = sheet_raster::SheetRaster::make(plan);
  if (!raster) {
    return std::unexpected(Refusal{raster.error() == sheet_raster::Ineligible::NoRaster ? Refusal::Kind::Nothing
                                                                                         : Refusal::Kind::TooLarge,
                                   {}});
  }
  s.level = raster->level;
  s.width = raster->width;
  s.height = raster->height;
  s.columns = raster->columns;
  s.rows = raster->rows;
  return s;
}

std::string SheetPdf::content_stream(std::int64_t first_image) const {
  std::string s;
  const double W = width, H = height;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      const double x = c * 512.0 * page[0] / W;
      const double cw = std::min((c + 1) * 512.0, W) * page[0] / W - x;
      const double y = (H - std::min((r + 1) * 512.0, H)) * page[1] / H;
      const double ch = (H - r * 512.0) * page[1] / H - y;
      if (!s.empty()) s += '\n';
      s += fmt::format("q {} 0 0 {} {} {} cm /T{} Do Q", num(cw), num(ch), num(x), num(y),
                       first_image + static_cast<std::int64_t>(r) * columns + c);
    }
  }
  return s;
}

Result SheetPdf::structure(Objects& objects, std::int32_t page_number, std::span<const std::int32_t> annotations,
                           const content::marks::Marks* mark_list) const {
  auto content = objects.reserve();
  if (!content) return std::unexpected(content.error());
  std::optional<std::int32_t> overlay_number;
  std::optional<marks::Overlay> overlay;
  if (mark_list && !mark_list->empty()) {
    auto n = objects.reserve();
    if (!n) return std::unexpected(n.error());
    overlay_number = *n;
    auto o = marks::overlay(*mark_list, page[1]);
    if (!o) return std::unexpected(o.error());
    overlay = std::move(*o);
  }
  const std::int64_t first_image = objects.next_number();
  std::string body = fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}]", num(page[0]), num(page[1]));
  body += overlay ? fmt::format(" /Contents [{} {}]", ref(*content), ref(*overlay_number))
                  : " /Contents " + ref(*content);
  if (!annotations.empty()) {
    body += " /Annots [";
    for (std::size_t i = 0; i < annotations.size(); ++i) body += (i ? " " : "") + ref(annotations[i]);
    body += "]";
  }
  body += " /Resources << /XObject <<";
  const std::uint64_t cells = static_cast<std::uint64_t>(columns) * rows;
  for (std::uint64_t i = 0; i < cells; ++i) {
    body += fmt::format(" /T{} {} 0 R", first_image + static_cast<std::int64_t>(i),
                        first_image + static_cast<std::int64_t>(i));
  }
  body += " >>";
  if (overlay) {
    body += " /ExtGState <<";
    for (auto a : overlay->alphas) {
      body += fmt::format(" /A{} << /Type /ExtGState /ca {} /CA {} >>", a, num(a / 255.0F), num(a / 255.0F));
    }
    body += " >>";
  }
  body += " >> >>";
  if (auto r = objects.object_at(page_number, body); !r) return r;
  const std::string stream = content_stream(first_image);
  if (auto r = objects.stream_at(*content, "", bytes_of(stream)); !r) return r;
  if (overlay) {
    if (auto r = objects.stream_at(*overlay_number, "/Filter /FlateDecode", overlay->content); !r) return r;
  }
  return {};
}

Result image(Objects& objects, const document::Raster& tile) {
  auto z = deflate(tile.pixels);
  if (!z) return std::unexpected(z.error());
  auto n = objects.reserve();
  if (!n) return std::unexpected(n.error());
  return objects.stream_at(*n,
                           fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /BitsPerComponent 8 "
                                       "/Interpolate false /ColorSpace /DeviceRGB /Filter /FlateDecode",
                                       tile.width, tile.height),
                           *z);
}

std::expected<void, std::string> SheetPdf::write_images(const sheet_raster::TileSource& source, Objects& objects,
                                                        const std::function<bool()>& cancelled,
                                                        const std::function<void()>& image_done) const {
  sheet_raster::SheetRaster grid;
  grid.width = width;
  grid.height = height;
  grid.columns = columns;
  grid.rows = rows;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      if (auto k = check_cancelled(cancelled); !k) return k;
      auto tile = source(level, c, r);
      if (!tile) return std::unexpected(tile.error().text);
      if (!*tile) return std::unexpected(std::string("Source tile dimensions disagree with the sheet grid"));
      if (auto v = grid.validate_tile(c, r, **tile); !v) return v;
      if (auto w = image(objects, **tile); !w) return std::unexpected(io_error(w.error()));
      if (image_done) image_done();
    }
  }
  return check_cancelled(cancelled);
}

std::expected<void, std::string> write_set(exporting::Output& sink, std::span<const SetPage> pages,
                                           const SetOptions& options, const SetLinks* set_links) {
  const std::size_t n = pages.size();
  if (n < 1 || n > 4096) return std::unexpected(std::string("PDF drawing set must contain between 1 and 4096 pages"));
  if (auto k = check_cancelled(options.cancelled); !k) return k;
  auto wrap = [](const IoError& e) { return std::unexpected(io_error(e)); };
  auto objects = Objects::make(sink);
  if (!objects) return wrap(objects.error());
  std::vector<std::int32_t> numbers;
  for (std::size_t i = 0; i < n; ++i) numbers.push_back(static_cast<std::int32_t>(i + 3));
  std::optional<std::int32_t> outline;
  if (options.outline) outline = static_cast<std::int32_t>(n + 3);
  if (auto r = objects->document(numbers, outline); !r) return wrap(r.error());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto r = objects->reserve(); !r) return wrap(r.error());
  }
  if (outline) {
    if (auto r = objects->reserve(); !r) return wrap(r.error());
    std::vector<std::string> titles;
    for (const auto& p : pages) titles.push_back(p.title);
    if (auto r = objects->bookmarks(*outline, numbers, titles); !r) return wrap(r.error());
  }
  std::optional<links::Targets> targets;
  if (set_links) targets = links::Targets::make(numbers, set_links->style);
  std::size_t link_budget = links::kMaxLinks;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto k = check_cancelled(options.cancelled); !k) return k;
    auto sheet = SheetPdf::make(pages[i].plan);
    if (!sheet) {
      switch (sheet.error().kind) {
        case Refusal::Kind::NoPaperSize:
          return std::unexpected(fmt::format("{}: {}", pages[i].title, sheet.error().reason));
        case Refusal::Kind::TooLarge:
          return std::unexpected(fmt::format("{}: the sheet is too large to export", pages[i].title));
        case Refusal::Kind::Nothing:
          return std::unexpected(fmt::format("{}: the sheet has no image to export", pages[i].title));
      }
    }
    std::vector<std::int32_t> annotations;
    const links::PageSize size{sheet->page[0], sheet->page[1]};
    if (targets) {
      const auto hotspots = i < set_links->hotspots.size() ? std::span(set_links->hotspots[i])
                                                           : std::span<const links::Hotspot>();
      if (hotspots.size() > link_budget) return std::unexpected(std::string("PDF link count limit exceeded"));
      link_budget -= hotspots.size();
      auto written = links::write(*objects, size, hotspots, *targets, options.cancelled);
      if (!written) return std::unexpected(written.error());
      annotations = std::move(*written);
    }
    if (auto r = sheet->structure(*objects, numbers[i], annotations, pages[i].marks); !r) return wrap(r.error());
    if (targets) {
      if (auto r = targets->page(*objects, i, size); !r) return r;
    }
    if (auto r = sheet->write_images(pages[i].tiles, *objects, options.cancelled, nullptr); !r) return r;
    if (options.progress) options.progress(i + 1, n);
  }
  if (auto r = objects->finish(); !r) return wrap(r.error());
  return {};
}

}  // namespace vornet::content::sheet_pdf
