/*
 * Turns the sheet element records published for a sheet into areas in display coordinates, then
 * looks up the models and properties of the elements they name. load runs the two stages in order:
 * read fetches the records and has from_published map their boxes, then resolve fills published,
 * which find serves afterwards. Unusable records and a failed resolve leave a text in warning and
 * keep the geometry that could be mapped, while cancellation comes back as an error. zero_area
 * stands apart and judges a piece of text.
 */
#include "vornet-view/sheet/elements.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace vornet::view::sheet::elements {

namespace {

std::optional<Area> area_of(const paper::Mapping& mapping, const std::vector<paper::Point>& box) {
  auto polygon = mapping.polygon(box);
  if (!polygon) return std::nullopt;
  return Area{std::move(polygon->points), polygon->bounds};
}

std::optional<Area> area_of(const paper::Mapping& mapping, const std::optional<std::vector<paper::Point>>& box) {
  if (!box) return std::nullopt;
  return area_of(mapping, *box);
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The bounds come first because inside accepts points slightly beyond an edge. An area without
// points is its bounding rectangle, and a NaN or infinite position lies in no area.
bool Area::contains(Vec2 p) const {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  if (p.x < bounds.min.x || p.x > bounds.max.x || p.y < bounds.min.y || p.y > bounds.max.y) return false;
  if (points.empty()) return true;
  return inside(p.x, p.y, outline_of(points));
}

SheetElements SheetElements::from_published(const PublishedRecords& records, document::Size display) {
  SheetElements out;
  const double pw = records.paper_width, ph = records.paper_height;
  if (!(std::isfinite(pw) && pw > 0 && std::isfinite(ph) && ph > 0) || display.width == 0 || display.height == 0) {
    out.warning = "Sheet element paper size is unavailable";
    return out;
  }
  // Display units per paper unit on each axis; the check above keeps a zero or non-finite paper
  // size out of these divisions.
  const paper::Mapping mapping{display.width / pw, display.height / ph, pw, ph};
  for (const auto& l : records.labels) {
    auto area = area_of(mapping, l.box);
    if (!area) continue;
    // A label needs its main box, but an element_box that cannot be mapped just stays empty.
    out.labels.push_back({std::move(*area), area_of(mapping, l.element_box), l.element});
  }
  for (const auto& link : records.element_links) {
    auto area = area_of(mapping, link.box);
    if (!area || !link.elements) continue;
    out.element_links.push_back({*link.elements, std::move(*area)});
  }
  for (const auto& z : records.zones) {
    Zone zone{area_of(mapping, z.box), area_of(mapping, z.stamp), z.fields};
    // One usable area of the two is enough to keep a zone.
    if (!zone.area && !zone.stamp) continue;
    out.zones.push_back(std::move(zone));
  }
  // Whatever was given but not stored was skipped: 10 records with 7 stored report 3. A published
  // note takes precedence over that count.
  const std::size_t given = records.labels.size() + records.element_links.size() + records.zones.size();
  const std::size_t skipped = given - out.labels.size() - out.element_links.size() - out.zones.size();
  if (!records.notes.empty()) {
    out.warning = records.notes.front();
  } else if (skipped > 0) {
    out.warning = "Skipped " + std::to_string(skipped) + " unusable sheet element records";
  }
  return out;
}

// Missing and ambiguous elements are ordinary outcomes that resolve passes over. Other error
// kinds, cancellation included, become Failed and stop it.
Models element_models(ElementSource& source, const model::ModelId& element, const CancelCheck& cancel) {
  auto found = source.element_models(element, cancel);
  if (found) return Found{std::move(*found)};
  if (found.error().kind == content::ErrorKind::Missing) return NotFound{};
  if (found.error().kind == content::ErrorKind::Ambiguous) return Ambiguous{};
  return Failed{found.error().detail};
}

// A blank value does not end the search, so a later property of the same name can still supply the
// text. The text is copied out, which lets resolve move the blocks away afterwards.
std::optional<std::string> published_property(std::span<const document::Block> blocks, std::string_view name) {
  for (const auto& block : blocks) {
    for (const auto& p : block.properties) {
      if (p.name != name) continue;
      const auto value = trim(p.value);
      if (!value.empty()) return std::string(value);
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> SheetElements::resolve(ElementSource& source, const CancelCheck& cancel) {
  // ids keeps the order of first appearance, labels before links, while seen drops repeats. That
  // order decides which elements survive the limit.
  std::vector<model::ModelId> ids;
  std::set<model::ModelId> seen;
  const auto collect = [&](const model::ModelId& id) {
    if (seen.insert(id).second) ids.push_back(id);
  };
  for (const auto& l : labels) collect(l.element);
  for (const auto& link : element_links) {
    for (const auto& id : link.elements) collect(id);
  }
  if (ids.size() > kMaxResolved) {
    // A warning left by from_published is kept. The text needs the full count, so it is built
    // before ids is cut.
    if (!warning) {
      warning = "Resolved the first " + std::to_string(kMaxResolved) + " of " + std::to_string(ids.size()) +
                " sheet elements";
    }
    ids.resize(kMaxResolved);
  }
  for (const auto& id : ids) {
    auto models = element_models(source, id, cancel);
    if (auto* failed = std::get_if<Failed>(&models)) return std::unexpected(failed->text);
    auto* found = std::get_if<Found>(&models);
    if (found == nullptr || found->models.empty()) continue;
    PublishedElement element;
    element.models = found->models;
    // Taking the lowest model number makes the choice independent of the order in which the models
    // are listed.
    const std::uint64_t model = *std::min_element(found->models.begin(), found->models.end());
    auto properties = source.element_properties(model, id, cancel);
    // Cancellation or a changed source ends the whole resolve; another property error leaves an
    // entry with models but no name, type or blocks.
    if (properties) {
      element.name = published_property(properties->blocks, "Library Part Name");
      element.type = published_property(properties->blocks, "Type");
      element.blocks = std::move(properties->blocks);
    } else if (properties.error().kind == content::ErrorKind::Cancelled ||
               properties.error().kind == content::ErrorKind::SourceChanged) {
      return std::unexpected(properties.error().detail);
    }
    published[id] = std::move(element);
  }
  return {};
}

// Returns null for an element that was not resolved. The pointer refers into published, so
// clearing that map invalidates it.
const PublishedElement* SheetElements::find(const model::ModelId& element) const {
  auto it = published.find(element);
  return it == published.end() ? nullptr : &it->second;
}

std::expected<SheetElements, std::string> read(ElementSource& source, std::uint64_t sheet, document::Size display,
                                               const CancelCheck& cancel) {
  auto records = source.sheet_elements(sheet, cancel);
  if (records) return SheetElements::from_published(*records, display);
  if (records.error().kind == content::ErrorKind::Cancelled) return std::unexpected("Canceled");
  SheetElements empty;
  empty.warning = records.error().detail;
  return empty;
}

std::expected<SheetElements, std::string> load(ElementSource& source, std::uint64_t sheet, document::Size display,
                                               const CancelCheck& cancel) {
  auto elements = read(source, sheet, display, cancel);
  if (!elements) return elements;
  if (auto resolved = elements->resolve(source, cancel); !resolved) {
    if (cancelled(cancel)) return std::unexpected("Canceled");
    // Entries added before the failure are dropped, so published is not left half filled. The
    // mapped areas stay, and the failure text replaces an earlier warning.
    elements->published.clear();
    elements->warning = resolved.error();
  }
  return elements;
}

// Skips to the first digit, then wants a number made of zeros followed by an area unit. "0.00 m2"
// gives true, "0.5 m2" stops at the 5, and "0 m" leaves a unit too short to match.
bool zero_area(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < text.size() && !digit(text[i])) ++i;
  if (i == text.size()) return false;
  for (; i < text.size() && (digit(text[i]) || text[i] == '.' || text[i] == ','); ++i) {
    if (text[i] >= '1' && text[i] <= '9') return false;
  }
  std::string_view rest = text.substr(i);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())) != 0) rest.remove_prefix(1);
  std::string unit(rest);
  for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (unit.size() < 2) return false;
  const auto starts = [&](std::string_view p) { return unit.size() >= p.size() && unit.compare(0, p.size(), p) == 0; };
  // Prefixes suffice, so "sq ft" and "sqm" both match "sq". The bytes C2 B2 are the superscript
  // two in UTF-8.
  return starts("m2") || starts("sq") || starts("sf") || starts("m\xC2\xB2") || starts("ft2") || starts("ft\xC2\xB2");
}

}  // namespace vornet::view::sheet::elements
