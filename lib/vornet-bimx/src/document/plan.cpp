// Sheet pages as plans: levels with exact pixel sizes reconciled against the
// corner tiles, the tile map of the page, the paper size, and tiles served
// from that map with their size checked.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>

#include "../bytes.hpp"
#include "image.hpp"
#include "vornet-bimx/bxcn/entry.hpp"
#include "vornet-bimx/document.hpp"

namespace vornet::bimx::document {

namespace {

using raster::Address;
using raster::kTileEdge;

// Signature 8, chunk length 4, chunk type 4, IHDR data 13 and CRC 4 make 33 bytes, all that
// png_size needs.
constexpr std::uint64_t kPngHeader = 33;

// CRC-32 as PNG uses it, one bit at a time from the low end. The term 0u - (crc & 1u) is all ones
// when the low bit is set and zero otherwise, so the polynomial is mixed in without a branch.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFF'FFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB8'8320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Reads four bytes, most significant first. The caller must make sure that at + 3 lies inside the
// span; nothing is checked here.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Width and height from the signature and IHDR chunk at the start of a PNG.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_size(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The size test comes first because the comparison reads eight bytes of head.
  if (head.size() < 8 || !std::equal(kSignature, kSignature + 8, head.begin()))
    return std::unexpected(std::string("not a PNG signature"));
  if (head.size() < kPngHeader) return std::unexpected(std::string("truncated IHDR chunk"));
  if (be32(head, 8) != 13 || !equals(head.subspan(12, 4), "IHDR"))
    return std::unexpected(std::string("IHDR chunk must come first"));
  // The CRC covers the chunk type and data but not the length: 4 + 13 = 17 bytes from offset 12,
  // with the stored value right after them at 29.
  if (crc32(head.subspan(12, 17)) != be32(head, 29)) return std::unexpected(std::string("IHDR CRC mismatch"));
  const std::uint32_t width = be32(head, 16), height = be32(head, 20);
  // PNG limits both sides to 2^31 - 1, and zero is not a valid size.
  if (width == 0 || height == 0 || width > 0x7FFF'FFFFu || height > 0x7FFF'FFFFu)
    return std::unexpected(std::string("invalid image dimensions"));
  return std::pair{width, height};
}

raster::Level* level_of(raster::Plan& plan, std::uint64_t id) {
  for (auto& level : plan.levels)
    if (level.id == id) return &level;
  return nullptr;
}

}  // namespace

// Finds the package member and page behind a sheet, and the number under which plan and cached
// file the page's descriptor. The source is validated on every call, so a plan served from the map
// also depends on that check.
Result<PageIdentity> BimxDocument::page_identity(std::size_t occurrence) const {
  if (auto ok = source_->validate(); !ok) return std::unexpected(std::move(ok.error()));
  auto sheet = this->sheet(occurrence);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  const catalog::Reference& package = (*sheet)->package;
  if (std::holds_alternative<catalog::Reference::Missing>(package.value))
    return error::fail(IssueKind::Missing, "missing sheet package");
  if (std::holds_alternative<catalog::Reference::Ambiguous>(package.value))
    return error::fail(IssueKind::Ambiguous, "ambiguous sheet package; no candidate selected");
  // Dereferenced without a test, since the missing and ambiguous cases have returned above.
  const std::uint64_t m = *package.single();
  const std::uint64_t page = (*sheet)->page;
  // The order matters: m below 2^56 keeps m * 256 from wrapping, and page 0 is refused before page
  // - 1 could wrap. Member 3 with page 2 gives 3 * 256 + 1 = 769.
  if (m >= (std::uint64_t{1} << 56) || page == 0 || page - 1 > UINT64_MAX - m * 256)
    return error::fail(IssueKind::ResourceLimit, "sheet identity overflow");
  return PageIdentity{static_cast<std::size_t>(m), page, m * 256 + page - 1};
}

// Serves the plan from descriptors_ when the identity is known, otherwise builds and stores the
// descriptor. A failure is not stored, so the next call tries again from the start.
Result<raster::SharedPlan> BimxDocument::plan(std::size_t occurrence) const {
  auto id = page_identity(occurrence);
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto it = descriptors_.find(id->identity); it != descriptors_.end()) return it->second.plan;
  auto descriptor = read_descriptor(occurrence, id->package, id->page, id->identity);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // Copied out before the descriptor is moved into the map on the next line.
  raster::SharedPlan plan = descriptor->plan;
  descriptors_.insert_or_assign(id->identity, std::move(*descriptor));
  return plan;
}

// Builds a fresh descriptor on each call and leaves descriptors_ alone; the caller keeps the
// result and passes it to export_tile.
Result<raster::Descriptor> BimxDocument::export_page(std::size_t occurrence) const {
  auto id = page_identity(occurrence);
  if (!id) return std::unexpected(std::move(id.error()));
  return read_descriptor(occurrence, id->package, id->page, id->identity);
}

// Builds a page in three steps: collect levels and tiles, correct the level sizes from the corner
// tiles, then work out the paper size. The first two must succeed. A paper size that cannot be
// settled mostly leaves a message in the plan instead of failing the page.
Result<raster::Descriptor> BimxDocument::read_descriptor(std::size_t occurrence, std::size_t package,
                                                         std::uint64_t page, std::uint64_t identity) const {
  if (package >= catalog_.members.size()) return std::unexpected(error::make(IssueKind::Malformed, "invalid catalog member"));
  const Member& package_member = catalog_.members[package];
  const bool bxcn = std::holds_alternative<catalog::form::Bxcn>(catalog_.form);
  auto plan = std::make_shared<raster::Plan>();
  plan->paper = std::string("physical size not validated");
  plan->page = page;
  plan->index = identity;
  raster::Descriptor descriptor;
  descriptor.package = package;
  double inches_width = 0, inches_height = 0;

  // Steps that fail with the package's path unless a deeper one is named.
  auto levels_and_tiles = [&]() -> Status {
    // Checked before front() is called; thumbnail relies on this check as well.
    if (package_member.path.empty()) return error::fail(IssueKind::Malformed, "missing BXCN package path");
    const std::string& name = package_member.path.front();
    if (bxcn) {
      const auto metadata = catalog::find_member(catalog_.members, Path{name, "MTD"});
      if (!metadata) return error::fail(IssueKind::Missing, "missing BXCN sheet metadata");
      auto profile = vornet::bimx::bxcn::sheet_profile(*source_, catalog_.members[*metadata]);
      if (!profile) return std::unexpected(std::move(profile.error()));
      inches_width = profile->width;
      inches_height = profile->height;
      for (const auto& l : profile->levels) {
        // Each level has a tile stream of its own beside MTD, so level 2 is looked up as "TL2". A
        // declared level without its stream fails the page.
        const auto stream = catalog::find_member(catalog_.members, Path{name, fmt::format("TL{}", l.id)});
        if (!stream) return error::fail(IssueKind::Missing, "missing BXCN tile level");
        auto tiles = raster::bxcn::tiles(*source_, catalog_.members[*stream], l.id);
        if (!tiles) return std::unexpected(std::move(tiles.error()));
        // A repeated address keeps the last tile here, unlike the tileset branch below, which
        // refuses duplicates.
        for (auto& [address, member] : *tiles) descriptor.tiles.insert_or_assign(address, std::move(member));
        // The total over the levels so far is tested after each level, so later streams are not
        // read once the limit is passed.
        if (descriptor.tiles.size() > raster::kMaxTiles)
          return error::fail(IssueKind::ResourceLimit, "BXCN sheet tile count limit exceeded");
        plan->levels.push_back(l);
      }
      // Largest scale first, the order that the final size check in reconcile expects.
      // strong_order is total even for NaN, so the sort gets a valid ordering, and equal scales
      // keep their declared order.
      std::stable_sort(plan->levels.begin(), plan->levels.end(),
                       [](const raster::Level& a, const raster::Level& b) { return std::strong_order(a.scale, b.scale) > 0; });
      return {};
    }
    std::map<std::string, std::size_t> inner;
    for (std::size_t i = 0; i < catalog_.members.size(); ++i) {
      const Path& p = catalog_.members[i].path;
      // Takes direct children of the package only, keyed by name. If a name occurs twice, the
      // later member replaces the earlier one.
      if (p.size() == 2 && p[0] == name) inner.insert_or_assign(p[1], i);
    }
    const auto tileset = inner.find("tileset.xml");
    if (tileset == inner.end()) return error::fail(IssueKind::Missing, "missing tileset.xml");
    const Member& tileset_member = catalog_.members[tileset->second];
    auto bytes = source::member(*source_, tileset_member, raster::kTilesetLimit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto profile = raster::sheet_profile::page_profile(text, page);
    if (!profile) return std::unexpected(error::at(std::move(profile.error()), tileset_member.path));
    // The page count separates tiles of other pages from invalid ones. With 3 pages declared and
    // page 2 requested, a tile of page 3 is skipped while a tile of page 4 fails the page.
    auto pages = raster::sheet_profile::page_count(text);
    if (!pages) return std::unexpected(error::at(std::move(pages.error()), tileset_member.path));
    inches_width = profile->width;
    inches_height = profile->height;
    plan->levels = std::move(profile->levels);
    for (const auto& [inner_name, index] : inner) {
      // Any name beyond these exceptions must parse as a tile address, so one stray member
      // directly under the package fails the page.
      if (inner_name == "tileset.xml" || inner_name == "signature.txt" || raster::thumbnail_page(inner_name)) continue;
      auto tile = raster::address(inner_name);
      if (!tile) return std::unexpected(std::move(tile.error()));
      if (tile->page > *pages) return error::fail(IssueKind::Malformed, "tile references undeclared page");
      // Tiles of other pages leave here, before the level lookup, because plan->levels describes
      // the requested page alone.
      if (tile->page != page) continue;
      const raster::Level* level = plan->source_level(tile->level);
      if (!level) return error::fail(IssueKind::Unsupported, "tile references undeclared level");
      // Divides the width itself, not width - 1, so a declared width of exactly two tile edges
      // still admits column 2. The declared size may be one pixel short, which reconcile settles
      // from the corner tile; the strict grid test comes after that.
      if (tile->column > level->size.width / kTileEdge || tile->row > level->size.height / kTileEdge)
        return error::fail(IssueKind::Malformed, fmt::format("out-of-grid tile {}", inner_name));
      if (index >= catalog_.members.size()) return error::fail(IssueKind::Malformed, "invalid catalog member");
      const Member& member = catalog_.members[index];
      // emplace leaves an existing entry untouched and reports false, which is how a second tile
      // at the same address is noticed.
      if (!descriptor.tiles.emplace(Address{tile->level, tile->column, tile->row}, member).second)
        return error::fail(IssueKind::Ambiguous, "duplicate tile address; no candidate selected");
      if (member.length > raster::kMaxTileBytes || descriptor.tiles.size() > raster::kMaxTiles)
        return std::unexpected(error::at(error::make(IssueKind::ResourceLimit, "tile input/count limit exceeded"), member.path));
    }
    return {};
  };

  auto reconcile = [&]() -> Status {
    for (raster::Level& level : plan->levels) {
      // The map is ordered by level, then column, then row, so a level's tiles form one run that
      // starts at or after (id, 0, 0).
      const auto first = descriptor.tiles.lower_bound(Address{level.id, 0, 0});
      std::uint32_t c = 0, r = 0;
      for (auto it = first; it != descriptor.tiles.end() && std::get<0>(it->first) == level.id; ++it) {
        // Column and row maxima are taken separately, so they may come from different tiles and
        // the corner they name need not exist.
        c = std::max(c, std::get<1>(it->first));
        r = std::max(r, std::get<2>(it->first));
      }
      // If the tiles stop short of the last declared column or row, the sheet is incomplete and
      // the declared size stays. For a width of two edges plus 10 pixels the last column is 2, so
      // a tile in column 2 is required before its size is trusted.
      if (c < (level.size.width - 1) / kTileEdge || r < (level.size.height - 1) / kTileEdge) continue;
      const auto corner = descriptor.tiles.find(Address{level.id, c, r});
      if (corner == descriptor.tiles.end()) continue;
      const Member& tile = corner->second;
      // Guards the sum in the read below, which could otherwise wrap for an offset near the top of
      // the range.
      if (tile.offset > UINT64_MAX - std::min(tile.length, kPngHeader))
        return std::unexpected(error::at(error::make(IssueKind::Malformed, "PNG header range overflow"), tile.path));
      // Reads 33 bytes at most, so the size is learned without decoding the tile.
      auto head = source::read(*source_, tile.offset, tile.offset + std::min(tile.length, kPngHeader), kPngHeader);
      if (!head) return std::unexpected(error::at(std::move(head.error()), tile.path));
      auto size = png_size(*head);
      if (!size) return std::unexpected(error::at(error::make(IssueKind::Malformed, "PNG header: " + size.error()), tile.path));
      const auto [tw, th] = *size;
      if (tw < 1 || tw > kTileEdge || th < 1 || th > kTileEdge)
        return std::unexpected(
            error::at(error::make(IssueKind::Malformed, "tile header dimensions exceed tile grid"), tile.path));
      // Full tiles before the corner plus the corner's own size give the exact extent: column 2
      // with a 10-pixel tile makes two edges plus 10. The sum is done in 64 bits so that it can be
      // tested before it is narrowed.
      const std::uint64_t width = std::uint64_t{c} * kTileEdge + tw, height = std::uint64_t{r} * kTileEdge + th;
      if (width > UINT32_MAX || height > UINT32_MAX)
        return error::fail(IssueKind::ResourceLimit, "tile extent exceeds coordinate range");
      // Allows a difference of one pixel either way. The smaller value is taken from the larger
      // because the subtraction is unsigned.
      auto far = [](std::uint64_t a, std::uint32_t b) { return (a > b ? a - b : b - a) > 1; };
      if (far(width, level.size.width) || far(height, level.size.height))
        return std::unexpected(
            error::at(error::make(IssueKind::Malformed, "tile edge disagrees with declared pixel extent"), tile.path));
      // Replaces the declared size in the plan itself. The grid test below and the tile size check
      // in export_tile work from this corrected value.
      level.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    // Runs after all levels are settled, since the earlier limit was looser. If the corner tile
    // was absent and the width stayed at exactly two edges, a tile in column 2 is caught here.
    for (const auto& [address, member] : descriptor.tiles) {
      const raster::Level* level = level_of(*plan, std::get<0>(address));
      if (!level) return error::fail(IssueKind::Malformed, "unknown source level");
      if (std::get<1>(address) >= raster::grid(level->size.width) || std::get<2>(address) >= raster::grid(level->size.height))
        return error::fail(IssueKind::Malformed, "tile address outside reconciled pixel extent");
    }
    // Compares corrected sizes between neighbours in list order; equal sizes pass, and so does a
    // plan with one level or none.
    for (std::size_t i = 1; i < plan->levels.size(); ++i)
      if (plan->levels[i].size.width > plan->levels[i - 1].size.width ||
          plan->levels[i].size.height > plan->levels[i - 1].size.height)
        return error::fail(IssueKind::Malformed, "source pixel extents increase as DPI decreases");
    return {};
  };

  // Must run before reconcile, which works on the levels and tiles collected here.
  if (auto ok = levels_and_tiles(); !ok) return std::unexpected(error::at(std::move(ok.error()), package_member.path));
  if (auto ok = reconcile(); !ok) return std::unexpected(error::at(std::move(ok.error()), package_member.path));

  // Paper size: the declared physical size checked against the raster.
  const vornet::document::PaperSize physical{inches_width * 0.0254, inches_height * 0.0254};
  // Starts as an error that both branches below overwrite. Sizes are in metres: 10 declared inches
  // make 0.254.
  Result<vornet::document::PaperSize> paper = std::unexpected(error::make(IssueKind::Internal, ""));
  if (bxcn) {
    paper = physical;
  } else {
    auto layout = layout_metadata(occurrence);
    // A source that cannot be read or has changed fails the whole page. Other layout errors, such
    // as missing metadata, travel on in paper and end as its message.
    if (!layout && (layout.error().kind == IssueKind::Io || layout.error().kind == IssueKind::SourceChanged))
      return std::unexpected(std::move(layout.error()));
    if (layout)
      paper = vornet::document::PaperSize{layout->width, layout->height};
    else
      paper = std::unexpected(std::move(layout.error()));
  }
  if (paper) paper = raster::extents::paper_size(*paper, inches_width, inches_height, plan->levels);
  auto sheet = this->sheet(occurrence);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  // For a sheet with several pages, this page's declared physical size replaces whatever the
  // layout gave, even an error.
  if ((*sheet)->pages > 1) paper = raster::extents::paper_size(physical, inches_width, inches_height, plan->levels);
  // plan->paper holds either a size or the reason there is none, so the page stays usable without
  // a paper size.
  if (paper)
    plan->paper = *paper;
  else
    plan->paper = std::move(paper.error().message);
  descriptor.plan = std::move(plan);
  return descriptor;
}

Result<Raster> BimxDocument::tile(std::size_t occurrence, std::uint64_t level, std::uint32_t column,
                                  std::uint32_t row) const {
  // plan has to run first: it puts the descriptor into the map from which cached takes it.
  auto plan = this->plan(occurrence);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto descriptor = cached((*plan)->index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return export_tile(**descriptor, level, column, row);
}

// Needs a descriptor built by read_descriptor, whether cached or exported, since the size check
// relies on its corrected level sizes. An unknown level and an absent tile both give Missing, with
// different messages.
Result<Raster> BimxDocument::export_tile(const raster::Descriptor& descriptor, std::uint64_t level_id,
                                         std::uint32_t column, std::uint32_t row) const {
  const raster::Level* level = descriptor.plan->source_level(level_id);
  if (!level) return error::fail(IssueKind::Missing, "resolution level does not exist");
  const auto found = descriptor.tiles.find(Address{level_id, column, row});
  if (found == descriptor.tiles.end())
    return error::fail(IssueKind::Missing, fmt::format("missing tile {}_{}_{}_{}.png; sheet is incomplete", level_id,
                                                       descriptor.plan->page, column, row));
  const Member& tile = found->second;
  auto bytes = source::member(*source_, tile, raster::kMaxTileBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = vornet::image::bounded(*bytes, kTileLimits);
  if (!decoded) return std::unexpected(error::at(issue_of(decoded.error()), tile.path));
  // Size a tile must have along one axis. For an extent of two edges plus 10, indexes 0 and 1
  // expect a full edge, index 2 expects 10, and index 3 starts beyond the extent and expects 0.
  auto expected = [](std::uint32_t extent, std::uint32_t index) -> std::uint64_t {
    const std::uint64_t start = std::uint64_t{index} * kTileEdge;
    return start >= extent ? 0 : std::min<std::uint64_t>(extent - start, kTileEdge);
  };
  const std::uint64_t want_width = expected(level->size.width, column);
  const std::uint64_t want_height = expected(level->size.height, row);
  // Both sides must match exactly; the one-pixel allowance applied to the declared size and is
  // already used up in reconcile.
  if (decoded->width != want_width || decoded->height != want_height)
    return std::unexpected(
        error::at(error::make(IssueKind::Malformed, "tile dimensions disagree with grid/shortened edge"), tile.path));
  return std::move(*decoded);
}

Status BimxDocument::validate_grid(std::size_t occurrence) const {
  auto plan = this->plan(occurrence);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto descriptor = cached((*plan)->index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // Stops at the first level that fails and returns its error; a plan without levels passes.
  for (const raster::Level& level : (*plan)->levels)
    if (auto ok = (*descriptor)->validate_level(level); !ok) return ok;
  return {};
}

}  // namespace vornet::bimx::document
