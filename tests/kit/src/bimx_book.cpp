#include "kit/bimx_book.hpp"

#include <fmt/core.h>

#include <cmath>
#include <stdexcept>

#include "kit/bxcn_writer.hpp"
#include "kit/bxpk_writer.hpp"
#include "vornet-image/png.hpp"

namespace kit::book {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string hex_guid(const std::array<std::uint8_t, 16>& b) {
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb) {
  auto png = vornet::image::encode_png(rgb, width, height, 3, {false, 1});
  if (!png) throw std::runtime_error("PNG encoding failed: " + png.error());
  return std::move(*png);
}

std::string number_text(double v) { return fmt::format("{}", v); }

constexpr std::string_view kStandInPayload = "ADS.opaque model payload";

}  // namespace

std::array<std::uint8_t, 16> guid_bytes(std::uint32_t seed) {
  std::array<std::uint8_t, 16> b{0x5e, 0xed, 0xb0, 0x0c, 0x00, 0x01, 0x40, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(seed >> (24 - 8 * i));
  return b;
}

std::string guid(std::uint32_t seed) { return hex_guid(guid_bytes(seed)); }

std::string sheet_guid(std::uint32_t seed) {
  auto b = guid_bytes(seed);
  b[0] = 0x1a;
  return hex_guid(b);
}

std::array<std::uint8_t, 3> pixel(std::uint32_t seed, std::uint64_t page, std::uint64_t level, std::uint32_t x,
                                  std::uint32_t y) {
  return {static_cast<std::uint8_t>(x * 7 + seed * 31 + level * 13),
          static_cast<std::uint8_t>(y * 5 + seed * 17 + page * 29),
          static_cast<std::uint8_t>((x ^ y) + level * 3 + page)};
}

std::uint32_t edge(double inches, double dpi) { return static_cast<std::uint32_t>(std::floor(inches * dpi)); }

std::vector<std::uint8_t> tile_pixels(std::uint32_t seed, std::uint64_t page, std::uint64_t level,
                                      std::uint32_t level_width, std::uint32_t level_height, std::uint32_t column,
                                      std::uint32_t row) {
  const std::uint32_t x0 = column * 512, y0 = row * 512;
  const std::uint32_t w = std::min(512u, level_width - x0), h = std::min(512u, level_height - y0);
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto p = pixel(seed, page, level, x0 + x, y0 + y);
      out.insert(out.end(), p.begin(), p.end());
    }
  return out;
}

std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb) {
  std::vector<std::uint8_t> pixels;
  pixels.reserve(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) pixels.insert(pixels.end(), rgb.begin(), rgb.end());
  return png_of(width, height, pixels);
}

std::string index_xml(const Book& book) {
  std::string entries;
  for (const auto& s : book.sheets)
    entries += fmt::format("<Item id=\"{}\" title=\"{} {}\"/>\n", guid(s.seed), s.number, s.name);
  for (const auto& m : book.models) entries += fmt::format("<Item id=\"{}\" title=\"{}\" type=\"3D\"/>\n", guid(m.seed), m.title);
  if (book.folder) entries = fmt::format("<Folder id=\"{}\" title=\"{}\">\n{}</Folder>\n", guid(0xF0F0F0F0u), *book.folder, entries);
  const std::string root = book.index_root.value_or("Metadata");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " bimxFile_FormatVersion=\"1.0\">\n<HyperDocument>\n" +
         entries + "</HyperDocument>\n" + (book.project ? project_xml(*book.project) : std::string()) + "</" + root +
         ">\n";
}

std::string layout_xml(const Sheet& s) {
  if (s.layout_raw) return *s.layout_raw;
  std::string body;
  for (const auto& d : s.drawings) body += drawing_xml(d);
  const std::string revision =
      s.revision ? fmt::format("<RevisionList><Revision revID=\"{}\"><Issue>issued</Issue></Revision></RevisionList>\n",
                               *s.revision)
                 : std::string();
  const char* node = s.view ? "View" : "Layout";
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PublisherItem bimxFile_FormatVersion=\"1.1\" id=\"{}\" pages=\"{}\" "
      "width=\"{}\" height=\"{}\">\n{}<{} id=\"{}\" name=\"{}\" number=\"{}\">{}</{}>\n</PublisherItem>\n",
      guid(s.seed), s.pages, number_text(s.width * 0.0254), number_text(s.height * 0.0254), revision, node,
      sheet_guid(s.seed), s.name, s.number, body, node);
}

std::string tileset_xml(const Sheet& s) {
  std::string levels;
  for (double d : s.dpis) levels += fmt::format("<Level dpi=\"{}\"/>", number_text(d));
  std::string pages;
  for (std::uint32_t p = 0; p < s.pages; ++p)
    pages += fmt::format("<Page width=\"{}\" height=\"{}\"><LevelList>{}</LevelList></Page>\n", number_text(s.width),
                         number_text(s.height), levels);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tileset bimxFile_FormatVersion=\"1.0\" tileWidth=\"512\" "
         "tileHeight=\"512\">\n<PageList>\n" +
         pages + "</PageList>\n</Tileset>\n";
}

namespace {

// One tile of a level: the sheet's drawn picture, or its pixel pattern.
std::vector<std::uint8_t> level_tile(const Sheet& s, std::uint64_t page, std::size_t level, std::uint32_t w,
                                     std::uint32_t h, std::uint32_t column, std::uint32_t row) {
  if (!s.drawn) return tile_pixels(s.seed, page, level, w, h, column, row);
  const auto whole = s.drawn(w, h);
  const std::uint32_t x0 = column * 512, y0 = row * 512;
  const std::uint32_t tw = std::min(512u, w - x0), th = std::min(512u, h - y0);
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{tw} * th * 3);
  for (std::uint32_t y = 0; y < th; ++y) {
    const auto from = whole.begin() + static_cast<std::ptrdiff_t>((std::size_t{y0 + y} * w + x0) * 3);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(std::size_t{tw} * 3));
  }
  return out;
}

// A preview of a sheet: its drawn picture at the sheet's proportions, else
// a solid colour of the size given.
std::vector<std::uint8_t> preview_png(const Sheet& s, std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb) {
  if (!s.drawn) return solid_png(width, height, rgb);
  const auto h = static_cast<std::uint32_t>(std::lround(480 * s.height / s.width));
  return png_of(480, h, s.drawn(480, h));
}

// The first sheet that is drawn, whose picture previews the whole book.
const Sheet* drawn_sheet(const Book& book) {
  for (const auto& s : book.sheets)
    if (s.drawn) return &s;
  return nullptr;
}

}  // namespace

File package(const Sheet& s) {
  File pkg{guid(s.seed) + ".bxp", {}, {}, true};
  pkg.inner.push_back({"tileset.xml", bytes_of(tileset_xml(s)), {}, false});
  for (std::uint32_t page = 1; page <= s.pages; ++page) {
    for (std::size_t level = 0; level < s.dpis.size(); ++level) {
      const std::uint32_t w = edge(s.width, s.dpis[level]), h = edge(s.height, s.dpis[level]);
      for (std::uint32_t row = 0; row * 512 < h; ++row)
        for (std::uint32_t column = 0; column * 512 < w; ++column) {
          const auto rgb = level_tile(s, page, level, w, h, column, row);
          pkg.inner.push_back({fmt::format("{}_{}_{}_{}.png", level, page, column, row),
                               png_of(std::min(512u, w - column * 512), std::min(512u, h - row * 512), rgb), {}, false});
        }
    }
    if (s.thumbnails)
      pkg.inner.push_back({fmt::format("thumb_{}_.png", page),
                           preview_png(s, 16, 12, {static_cast<std::uint8_t>(s.seed), static_cast<std::uint8_t>(page), 7}),
                           {}, false});
  }
  return pkg;
}

std::vector<File> files(const Book& book) {
  std::vector<File> out;
  out.push_back({"index.xml", bytes_of(index_xml(book)), {}, false});
  const Sheet* drawn = drawn_sheet(book);
  if (book.project_preview)
    out.push_back({"preview.png", drawn ? preview_png(*drawn, 0, 0, {}) : solid_png(32, 24, {200, 100, 50}), {}, false});
  for (const auto& s : book.sheets) {
    out.push_back({guid(s.seed) + ".xml", bytes_of(layout_xml(s)), {}, false});
    out.push_back(package(s));
    if (s.preview)
      out.push_back({guid(s.seed) + ".png", preview_png(s, 24, 16, {static_cast<std::uint8_t>(s.seed), 1, 2}), {}, false});
  }
  for (const auto& m : book.models) {
    const std::string id = guid(m.seed);
    if (m.sda) out.push_back({id + ".sda", m.sda_payload.value_or(bytes_of(kStandInPayload)), {}, false});
    if (m.legacy) out.push_back({id + ".bimx", bytes_of("legacy payloadZRES"), {}, false});
    std::optional<std::string> own;
    if (m.xml_raw) own = *m.xml_raw;
    else if (m.xml) own = model_xml(*m.xml, id);
    if (m.mdp) {
      File mdp{id + ".mdp", {}, {File{"model.xml", bytes_of("<?xml version=\"1.0\"?><Model/>"), {}, false}}, true};
      if (own && !m.top_level_xml) mdp.inner.push_back({id + ".xml", bytes_of(*own), {}, false});
      for (const auto& e : m.elements) mdp.inner.push_back({e.file.value_or(e.id + ".xml"), bytes_of(element_xml(e)), {}, false});
      out.push_back(std::move(mdp));
    }
    if (own && m.top_level_xml) out.push_back({id + ".xml", bytes_of(*own), {}, false});
    if (m.preview)
      out.push_back({id + ".png",
                     drawn ? preview_png(*drawn, 0, 0, {}) : solid_png(20, 20, {static_cast<std::uint8_t>(m.seed), 9, 9}),
                     {}, false});
  }
  return out;
}

File* find(std::vector<File>& files, std::string_view name) {
  for (auto& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<std::uint8_t> bxpk(const std::vector<File>& files) {
  kit::bxpk::Writer writer;
  for (const auto& f : files) writer.add(f.name, f.nested ? bxpk(f.inner) : f.bytes);
  return writer.build();
}

std::vector<std::uint8_t> bxcn(const Book& book) {
  kit::bxcn::Writer w(4096);
  std::vector<std::vector<std::uint8_t>> records;
  for (const auto& s : book.sheets) {
    if (s.pages != 1) throw std::invalid_argument("BXCN sheets have one page");
    kit::bxcn::Metadata m;
    m.strings = {s.name, s.number};
    m.ref16 = 1;
    m.ref20 = 2;
    m.resolutions = s.dpis;
    m.canvas = std::pair{s.width, s.height};
    std::vector<kit::bxcn::DirectoryRecord> dir{{"MTD", 1, w.stream(kit::bxcn::metadata_stream(m))}};
    if (s.preview)
      dir.push_back({"PRV", 1, w.stream(preview_png(s, 24, 16, {static_cast<std::uint8_t>(s.seed), 1, 2}))});
    for (std::size_t level = 0; level < s.dpis.size(); ++level) {
      const std::uint32_t width = edge(s.width, s.dpis[level]), height = edge(s.height, s.dpis[level]);
      std::vector<kit::bxcn::Tile> tiles;
      for (std::uint32_t row = 0; row * 512 < height; ++row)
        for (std::uint32_t column = 0; column * 512 < width; ++column)
          tiles.push_back({column, row, 0,
                           png_of(std::min(512u, width - column * 512), std::min(512u, height - row * 512),
                                  level_tile(s, 1, level, width, height, column, row)),
                           {}, {}});
      dir.push_back({fmt::format("TL{}", level), 1, w.stream(kit::bxcn::tile_stream(tiles))});
    }
    records.push_back(w.item(guid_bytes(s.seed), dir));
  }
  for (const auto& model : book.models) {
    kit::bxcn::Metadata m;
    m.strings = {model.title};
    m.ref16 = 1;
    std::vector<kit::bxcn::DirectoryRecord> dir{{"MTD", 1, w.stream(kit::bxcn::metadata_stream(m))},
                                                {"3DM", 1, w.stream(model.sda_payload.value_or(bytes_of(kStandInPayload)))}};
    const Sheet* drawn = drawn_sheet(book);
    if (model.preview)
      dir.push_back({"PRV", 1,
                     w.stream(drawn ? preview_png(*drawn, 0, 0, {})
                                    : solid_png(20, 20, {static_cast<std::uint8_t>(model.seed), 9, 9}))});
    records.push_back(w.item(guid_bytes(model.seed), dir));
  }
  w.publish(records);
  return w.build();
}

Book small_sheets(std::uint32_t count) {
  Book b;
  for (std::uint32_t i = 0; i < count; ++i) {
    Sheet s;
    s.seed = i + 1;
    s.number = "S";
    s.name = std::to_string(i);
    s.width = 2;
    s.height = 1;
    s.dpis = {100, 50};
    s.thumbnails = false;
    b.sheets.push_back(std::move(s));
  }
  return b;
}

}  // namespace kit::book
