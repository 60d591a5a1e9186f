/*
 * Reads a tileset description and the names of its image members, refusing whatever does not match
 * the one supported form. The XML helpers find the page list and its pages, and a page profile
 * turns paper size and DPI into pixel dimensions, finest resolution first. Tile and thumbnail
 * names are parsed separately and checked against the page limit, not against a profile. The paper
 * size check compares a declared physical size with the profile's numbers. Each call parses the
 * text anew, so there is no shared state.
 */
#include "vornet-bimx/raster/profile.hpp"

#include <algorithm>
#include <cmath>

#include "../numbers.hpp"
#include "vornet-base/text.hpp"

namespace vornet::bimx::raster {

namespace {

Issue make(IssueKind kind, std::string message) { return error::make(kind, std::move(message)); }

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

namespace sheet_profile {

// Finds a single child by name and passes over siblings with other names. None gives Missing and a
// second gives Unsupported, so the caller can tell an absent structure from a repeated one.
Result<xml::Node> one(const xml::Node& node, std::string_view name) {
  std::optional<xml::Node> found;
  for (auto child = node.first_child(); child; child = child->next_sibling()) {
    if (!child->is_element() || !child->ns().empty() || child->name() != name) continue;
    if (found)
      return std::unexpected(
          make(IssueKind::Unsupported, "need one " + std::string(name) + "; multipage/duplicate structures are unsupported"));
    found = *child;
  }
  if (!found) return std::unexpected(make(IssueKind::Missing, "missing " + std::string(name)));
  return *found;
}

// Stricter than one: apart from comments, processing instructions and blank text, anything but the
// named element is an error. In the switch, continue accepts or skips a node, while break falls
// through to the refusal below. The list may come back empty, so callers check for that.
Result<std::vector<xml::Node>> children(const xml::Node& node, std::string_view name) {
  std::vector<xml::Node> out;
  for (auto child = node.first_child(); child; child = child->next_sibling()) {
    switch (child->kind()) {
      case vornet::xml::NodeKind::Comment:
      case vornet::xml::NodeKind::ProcessingInstruction: continue;
      case vornet::xml::NodeKind::Text:
        if (blank(child->text())) continue;
        break;
      case vornet::xml::NodeKind::Element:
        if (child->ns().empty() && child->name() == name) {
          out.push_back(*child);
          continue;
        }
        break;
      case vornet::xml::NodeKind::Document: break;
    }
    return std::unexpected(make(IssueKind::Unsupported, "unsupported content in " + std::string(node.name()) +
                                                            "; need " + std::string(name)));
  }
  return out;
}

Result<std::string> attr(const xml::Node& element, std::string_view name) {
  auto value = xml::attribute(element, name);
  if (!value) return std::unexpected(make(IssueKind::Malformed, "missing " + std::string(name)));
  return std::string(*value);
}

Result<double> positive(std::string_view text, std::string_view label) {
  auto value = parse_f64(text);
  if (!value) return std::unexpected(make(IssueKind::Malformed, "invalid " + std::string(label)));
  // The parser yields infinity for a text such as 1e999 and zero for one that is too small, so
  // both are caught here. NaN fails the finite test.
  if (!std::isfinite(*value) || !(*value > 0))
    return std::unexpected(make(IssueKind::Malformed, std::string(label) + " must be positive and finite"));
  return *value;
}

// A partial pixel is dropped: 8.5 inches at 75 DPI is 637.5 and gives 637. The range check must
// come before the cast, because converting a double that does not fit the integer type is
// undefined.
Result<std::uint32_t> edge(double inches, double dpi) {
  const double v = std::floor(inches * dpi);
  if (!std::isfinite(v) || v < 1 || v > 4'294'967'295.0)
    return std::unexpected(
        make(IssueKind::ResourceLimit, "sheet edge exceeds coordinate range or is below one pixel"));
  return static_cast<std::uint32_t>(v);
}

Result<std::vector<xml::Node>> pages(const xml::Node& root) {
  static constexpr const char* kNeed = "need Tileset 1.0 with 512-pixel tiles";
  if (!root.is_element() || !root.ns().empty() || root.name() != "Tileset")
    return std::unexpected(make(IssueKind::Unsupported, kNeed));
  static constexpr std::pair<const char*, const char*> kFixed[] = {
      {"bimxFile_FormatVersion", "1.0"}, {"tileWidth", "512"}, {"tileHeight", "512"}};
  // The values are compared as text, so a width written as 512.0 is refused although the number is
  // the same.
  for (const auto& [name, want] : kFixed) {
    auto value = attr(root, name);
    if (!value) return std::unexpected(value.error());
    if (*value != want) return std::unexpected(make(IssueKind::Unsupported, kNeed));
  }
  auto list = one(root, "PageList");
  if (!list) return std::unexpected(list.error());
  auto found = children(*list, "Page");
  if (!found) return std::unexpected(found.error());
  if (found->empty() || found->size() > kMaxPages)
    return std::unexpected(make(IssueKind::ResourceLimit, "need 1 to 256 tileset pages"));
  return found;
}

namespace {

Result<xml::Document> parse(std::string_view tileset) { return xml::bounded(tileset, vornet::xml::kSmall); }

}  // namespace

Result<std::uint64_t> page_count(std::string_view tileset) {
  auto doc = parse(tileset);
  if (!doc) return std::unexpected(doc.error());
  auto found = pages(doc->root());
  if (!found) return std::unexpected(found.error());
  return found->size();
}

Result<PageProfile> page_profile(std::string_view tileset, std::uint64_t p) {
  auto doc = parse(tileset);
  if (!doc) return std::unexpected(doc.error());
  auto found = pages(doc->root());
  if (!found) return std::unexpected(found.error());
  // Pages count from 1. This must come before the subtraction below, where a page of 0 would wrap
  // to a huge index.
  if (p < 1 || p > found->size()) return std::unexpected(make(IssueKind::Missing, "tileset page does not exist"));
  const xml::Node page = (*found)[p - 1];
  PageProfile out;
  // Both paper sides are filled in before the levels are read, because each level's pixel size is
  // computed from them.
  for (auto [name, label, slot] : {std::tuple{"width", "paper width", &out.width},
                                   std::tuple{"height", "paper height", &out.height}}) {
    auto text = attr(page, name);
    if (!text) return std::unexpected(text.error());
    auto value = positive(*text, label);
    if (!value) return std::unexpected(value.error());
    *slot = *value;
  }
  auto list = one(page, "LevelList");
  if (!list) return std::unexpected(list.error());
  auto levels = children(*list, "Level");
  if (!levels) return std::unexpected(levels.error());
  if (levels->empty() || levels->size() > kMaxLevels)
    return std::unexpected(make(IssueKind::ResourceLimit, "need 1 to 128 source resolution descriptors"));
  for (std::size_t i = 0; i < levels->size(); ++i) {
    auto text = attr((*levels)[i], "dpi");
    if (!text) return std::unexpected(text.error());
    auto dpi = positive(*text, "DPI");
    if (!dpi) return std::unexpected(dpi.error());
    auto width = edge(out.width, *dpi);
    if (!width) return std::unexpected(width.error());
    auto height = edge(out.height, *dpi);
    if (!height) return std::unexpected(height.error());
    // Keeps the level's position in the document, which the sort below would otherwise lose.
    out.levels.push_back(Level{i, *dpi, {*width, *height}});
  }
  // Puts the highest DPI first. Levels listed as 72, 300 and 150 become 300, 150 and 72 with
  // positions 1, 2 and 0. Sorting also makes equal values neighbours, which is all the duplicate
  // check looks at.
  std::stable_sort(out.levels.begin(), out.levels.end(), [](const Level& a, const Level& b) { return a.scale > b.scale; });
  for (std::size_t i = 1; i < out.levels.size(); ++i)
    if (out.levels[i].scale == out.levels[i - 1].scale)
      return std::unexpected(make(IssueKind::Ambiguous, "duplicate source DPI"));
  return out;
}

}  // namespace sheet_profile

// Parses a tile name: 3_1_0_12.png is level 3, page 1, column 0, row 12. The result lists the page
// before the level, the reverse of the name. Whether such a level or tile exists is not checked
// here.
Result<TileName> address(std::string_view name) {
  auto refuse = [&] {
    return std::unexpected(make(IssueKind::Unsupported, "unsupported tile member " + debug_quote(name) +
                                                            "; need level_page_column_row.png"));
  };
  if (!name.ends_with(".png")) return refuse();
  std::string_view stem = name.substr(0, name.size() - 4);
  std::string_view parts[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto cut = stem.find('_');
    // The underscore must be there after the first three parts and absent after the fourth, so
    // both 1_2_3.png and 1_2_3_4_5.png are refused.
    if ((cut == std::string_view::npos) != (i == 3)) return refuse();
    parts[i] = stem.substr(0, cut);
    // Checked apart from the number parser, which would accept a leading plus sign and so let two
    // names stand for one tile.
    if (!all_digits(parts[i])) return refuse();
    stem = cut == std::string_view::npos ? std::string_view{} : stem.substr(cut + 1);
  }
  auto level = parse_unsigned<std::uint64_t>(parts[0]);
  auto page = parse_unsigned<std::uint64_t>(parts[1]);
  auto column = parse_unsigned<std::uint32_t>(parts[2]);
  auto row = parse_unsigned<std::uint32_t>(parts[3]);
  // A number too large for its type comes back empty and is refused like a bad name.
  if (!level || !page || !column || !row || *page < 1 || *page > kMaxPages) return refuse();
  return TileName{*page, *level, *column, *row};
}

std::optional<std::uint64_t> thumbnail_page(std::string_view name) {
  // Prefix and suffix take 6 and 5 characters, so thumb_12_.png leaves 12. The size test is needed
  // because the two can overlap: thumb_.png matches both with one shared underscore. It also makes
  // sure there is a character for front() to read.
  if (!name.starts_with("thumb_") || !name.ends_with("_.png") || name.size() <= 11) return std::nullopt;
  std::string_view number = name.substr(6, name.size() - 11);
  if (number.front() == '+') number.remove_prefix(1);
  // Refuses a lone plus sign, which is empty by now, and a second plus, which the number parser
  // would have accepted.
  if (!all_digits(number)) return std::nullopt;
  auto value = parse_unsigned<std::uint64_t>(number);
  if (!value || *value < 1 || *value > kMaxPages) return std::nullopt;
  return value;
}

namespace extents {

// Checks the declared size and returns it unchanged. Dividing by 0.0254 turns metres into inches:
// a width of 0.2159 is 8.5 inches, or 2550 pixels at 300 DPI. That must agree with both the raster
// size and the tileset's own paper size. The first level is used, which in a page profile is the
// finest and so the most exact.
Result<vornet::document::PaperSize> paper_size(vornet::document::PaperSize declared, double paper_width,
                                               double paper_height, std::span<const Level> levels) {
  if (levels.empty()) return std::unexpected(make(IssueKind::Missing, "no source resolutions"));
  const Level& first = levels.front();
  const double expected_width = declared.width / 0.0254 * first.scale;
  const double expected_height = declared.height / 0.0254 * first.scale;
  // One pixel of tolerance covers the part that edge rounds off, which is less than a pixel. The
  // negated comparison makes NaN count as a mismatch.
  auto off = [](double expected, double actual) { return !(std::fabs(expected - actual) <= 1.0); };
  if (off(expected_width, first.size.width) || off(expected_width, paper_width * first.scale) ||
      off(expected_height, first.size.height) || off(expected_height, paper_height * first.scale))
    return std::unexpected(make(IssueKind::Malformed, "physical layout and raster dimensions disagree"));
  return declared;
}

}  // namespace extents

}  // namespace vornet::bimx::raster
