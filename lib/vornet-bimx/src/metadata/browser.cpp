// Facts the content browser shows of a published item: a sheet's name, number,
// current revision and drawing scales; a model view's renovation filter.
#include <cmath>

#include "../numbers.hpp"
#include "common.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/drawings.hpp"
#include "vornet-bimx/metadata/published.hpp"

namespace vornet::bimx::metadata {

using namespace detail;

namespace browser {

namespace {

std::optional<xml::Node> child(const std::optional<xml::Node>& element, std::string_view name) {
  if (!element) return std::nullopt;
  const auto list = local_children(*element, name);
  if (list.size() != 1) return std::nullopt;
  return list.front();
}

// Nothing, the one child, or a failure when there are several.
std::optional<std::optional<xml::Node>> at_most_one(const std::optional<xml::Node>& element, std::string_view name) {
  if (!element) return std::optional<xml::Node>{};
  const auto list = local_children(*element, name);
  if (list.size() > 1) return std::nullopt;
  if (list.empty()) return std::optional<xml::Node>{};
  return std::optional<xml::Node>(list.front());
}

std::optional<std::string> value(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto t = trim(*text);
  if (t.empty() || char_count(t) > 1024) return std::nullopt;
  return std::string(t);
}

double as_f64(const DrawingScale& s) { return s.kind == DrawingScale::Kind::Exact ? s.exact : s.approximate; }

}  // namespace

std::optional<DrawingScale> length_factor(const std::array<std::array<double, 4>, 3>& m) {
  auto near = [](double v, double target) { return std::fabs(v - target) <= 1e-12; };
  if (!(near(m[0][2], 0) && near(m[1][2], 0) && near(m[2][0], 0) && near(m[2][1], 0) && near(m[2][2], 1) &&
        near(m[2][3], 0)))
    return std::nullopt;
  const double sx = std::hypot(m[0][0], m[1][0]), sy = std::hypot(m[0][1], m[1][1]);
  if (!(sx > 0)) return std::nullopt;
  if (!(std::fabs(sx - sy) <= 1e-6 * sx && std::fabs(m[0][0] * m[0][1] + m[1][0] * m[1][1]) <= 1e-6 * sx * sy))
    return std::nullopt;
  const double f = 1 / sx;
  const double n = std::round(f);
  if (n >= 1 && n <= 1'000'000 && (std::fabs(sx - 1 / n) <= 6e-6 || std::fabs(sx * n - 1) <= 0.001))
    return DrawingScale{DrawingScale::Kind::Exact, static_cast<std::uint32_t>(n), 0};
  if (f >= 1 && f <= 1'000'000) return DrawingScale{DrawingScale::Kind::Approximate, 0, f};
  return std::nullopt;
}

Result<BrowserMetadata> layout_metadata(std::string_view text) {
  auto doc = xml::bounded(text, vornet::xml::kLarge);
  if (!doc) return std::unexpected(doc.error());
  const std::optional<xml::Node> root = doc->root();
  BrowserMetadata out;
  const auto layout = child(root, "Layout"), view = child(root, "View");
  if (layout && view) return fail(IssueKind::Ambiguous, "Ambiguous sheet Layout/View");
  if (!layout && !view) return out;
  const auto sheet = layout ? layout : view;
  const auto revision = child(child(root, "RevisionList"), "Revision");
  if (const auto issue = child(revision, "Issue")) {
    const auto first = issue->first_child();
    if (first && first->is_text() && !trim(first->text()).empty())
      out.revision = value(xml::attribute(*revision, "revID"));
  }
  if (layout) {
    std::optional<DrawingScale> drawing;
    bool drawing_unknown = false, drawing_mixed = false;
    std::optional<std::uint32_t> settings;
    bool settings_incomplete = false, settings_mixed = false, broken = false;
    for (const auto& d : layout->elements()) {
      if (d.name() != "Drawing") continue;
      const auto dv = at_most_one(d, "View");
      if (!dv) {
        broken = true;
        break;
      }
      const auto g = at_most_one(*dv, "Geometry");
      if (!g) {
        broken = true;
        break;
      }
      if (!*dv || !*g) continue;
      const auto type = xml::attribute(**g, "type").value_or("");
      if (type != "Story" && type != "Detail" && type != "Section" && type != "Elevation" &&
          type != "InteriorElevation" && type != "Interior Elevation")
        continue;
      std::optional<std::uint32_t> own;
      if (const auto s = child(*dv, "Settings")) {
        if (const auto text = xml::attribute(*s, "scale")) {
          const auto n = parse_unsigned<std::uint32_t>(*text);
          if (n && *n >= 1 && *n <= 1'000'000) own = *n;
        }
      }
      if (own) {
        if (!settings) settings = own;
        else if (*settings != *own) settings_mixed = true;
      } else {
        settings_incomplete = true;
      }
      std::optional<DrawingScale> candidate;
      auto m = drawings::transform(d);
      if (!m) {
        if (m.error().kind == IssueKind::Missing && own) candidate = DrawingScale{DrawingScale::Kind::Exact, *own, 0};
        else drawing_unknown = true;
      } else {
        candidate = length_factor(*m);
        if (!candidate) drawing_unknown = true;
      }
      if (!candidate) continue;
      if (!drawing) {
        drawing = candidate;
      } else {
        bool same = false;
        if (drawing->kind == DrawingScale::Kind::Exact && candidate->kind == DrawingScale::Kind::Exact)
          same = drawing->exact == candidate->exact;
        else same = std::fabs(as_f64(*candidate) / as_f64(*drawing) - 1) <= 0.001;
        if (!same) drawing_mixed = true;
      }
    }
    if (!broken) {
      if (drawing && !drawing_unknown)
        out.drawing_scale = drawing_mixed ? DrawingScale{DrawingScale::Kind::Mixed, 0, 0} : *drawing;
      if (settings && !settings_incomplete) out.settings_scale = SettingsScale{settings_mixed, settings_mixed ? 0 : *settings};
    }
  }
  out.name = value(xml::attribute(*sheet, "name"));
  out.number = value(xml::attribute(*sheet, "number"));
  return out;
}

}  // namespace browser

Result<browser::BrowserMetadata> browser_metadata(const document::BimxDocument& doc, IdentityIndex& index,
                                                  std::size_t occurrence) {
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  const auto& entries = doc.catalog().entries;
  if (occurrence >= entries.size()) return fail(IssueKind::Missing, "Missing publishing occurrence");
  const auto& kind = entries[occurrence].kind;
  if (const auto* sheet = std::get_if<catalog::Sheet>(&kind); sheet && sheet->layout) {
    auto text = doc.layout_xml(occurrence, xml::stream::ProjectionKind::Drawings, CancelCheck{});
    if (!text) return std::unexpected(text.error());
    return browser::layout_metadata(text->text());
  }
  browser::BrowserMetadata out;
  if (std::holds_alternative<catalog::Model>(kind)) {
    auto xml_bytes = model_metadata::model_xml(doc, index, occurrence);
    if (!xml_bytes) return std::unexpected(xml_bytes.error());
    auto parsed = xml::bounded(
        std::string_view(reinterpret_cast<const char*>(xml_bytes->bytes.data()), xml_bytes->bytes.size()),
        vornet::xml::kStandard);
    if (!parsed) return std::unexpected(parsed.error());
    const auto settings = browser::child(browser::child(parsed->root(), "View"), "Settings");
    if (settings) out.renovation_filter = browser::value(xml::attribute(*settings, "renovationFilter"));
  }
  return out;
}

}  // namespace vornet::bimx::metadata
