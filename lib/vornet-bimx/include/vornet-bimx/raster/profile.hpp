#pragma once
// The raster side of a published sheet: the tileset profile of a sheet package
// (pages, paper size in inches, resolution levels), the names of tile and
// thumbnail members, the tile table of a BXCN tile stream, and the paper-size
// cross-check of a sheet's physical size against its raster.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vornet-bimx/member.hpp"
#include "vornet-bimx/source.hpp"
#include "vornet-bimx/xml.hpp"
#include "vornet-document/sheet.hpp"

namespace vornet::bimx::raster {

using Level = vornet::document::Level;

inline constexpr std::uint32_t kTileEdge = 512;
inline constexpr std::uint64_t kMaxPages = 256;
inline constexpr std::size_t kMaxLevels = 128;
inline constexpr std::uint64_t kTilesetLimit = 65'536;
inline constexpr std::uint64_t kMaxTileBytes = 2'097'152;
inline constexpr std::size_t kMaxTiles = 4'096;
inline constexpr std::uint32_t kMaxBxcnGrid = 4'095;

// (level id, column, row), ordered by level, then column, then row.
using Address = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>;
using TileMap = std::map<Address, Member>;

namespace sheet_profile {

struct PageProfile {
  double width = 0;   // paper width, inches
  double height = 0;  // paper height, inches
  std::vector<Level> levels;  // highest resolution first; ids keep document positions
};

[[nodiscard]] Result<std::uint64_t> page_count(std::string_view tileset);
[[nodiscard]] Result<PageProfile> page_profile(std::string_view tileset, std::uint64_t page);

// The pieces of the tileset reader.
[[nodiscard]] Result<std::vector<xml::Node>> pages(const xml::Node& root);
[[nodiscard]] Result<xml::Node> one(const xml::Node& node, std::string_view name);
[[nodiscard]] Result<std::vector<xml::Node>> children(const xml::Node& node, std::string_view name);
[[nodiscard]] Result<std::string> attr(const xml::Node& element, std::string_view name);
[[nodiscard]] Result<double> positive(std::string_view text, std::string_view label);
[[nodiscard]] Result<std::uint32_t> edge(double inches, double dpi);

}  // namespace sheet_profile

struct TileName {
  std::uint64_t page = 0;
  std::uint64_t level = 0;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  friend bool operator==(const TileName&, const TileName&) = default;
};

// "level_page_column_row.png" of a sheet package.
[[nodiscard]] Result<TileName> address(std::string_view name);
// The page of "thumb_<page>_.png", 1 to 256; nothing for any other name.
[[nodiscard]] std::optional<std::uint64_t> thumbnail_page(std::string_view name);

namespace bxcn {
// The tiles of one BXCN tile stream as members of their own (not added to the
// catalog), keyed by (level, column, row).
[[nodiscard]] Result<TileMap> tiles(source::ReadAt& source, const Member& stream, std::uint64_t level);
}  // namespace bxcn

namespace extents {
// The declared physical size (metres) when the first level's raster agrees
// with it and with the paper size in inches within one pixel.
[[nodiscard]] Result<vornet::document::PaperSize> paper_size(vornet::document::PaperSize declared, double paper_width,
                                                             double paper_height, std::span<const Level> levels);
}  // namespace extents

}  // namespace vornet::bimx::raster
