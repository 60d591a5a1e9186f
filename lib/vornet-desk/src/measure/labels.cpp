// Measurement texts: the plain numbers of the measuring arithmetic written
// with the region's digits and separators inside the catalog's messages.
#include <vornet-desk/measure/labels.hpp>

#include <vornet-widgets/l10n.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vornet::ui::measure {

namespace vm = view::measure;

namespace labels {

namespace {
// Regional numbers written once per set of regional formats: the overlay
// writes the same few dozen values in every frame.
struct LabelsDecimalMemo {
  // Holding the shared pointer keeps the old formats alive, so a new object cannot turn up at the
  // same address and pass for them in the comparison.
  std::shared_ptr<const Regional> regional;
  std::unordered_map<std::string, std::string> texts[2];  // without, with grouping
};
// Applies to each of the two tables; a full one is emptied whole, which bounds memory while
// measured values keep changing.
constexpr std::size_t kLabelsMemoLimit = 4096;

std::string regional_decimal(gui::Context& ctx, std::string_view plain, bool grouping) {
  auto r = regional(ctx);
  // Without regional formats, or for a text over 128 bytes, the plain text is returned unchanged
  // and is not remembered.
  if (!r || plain.size() > 128) return std::string(plain);
  // Each thread has a memo of its own, so no lock is needed.
  thread_local LabelsDecimalMemo memo;
  if (memo.regional != r) {
    for (auto& t : memo.texts) t.clear();
    memo.regional = r;
  }
  auto& texts = memo.texts[grouping ? 1 : 0];
  const std::string key(plain);
  if (auto it = texts.find(key); it != texts.end()) return it->second;
  auto text = r->numbers.decimal(plain, grouping);
  // A number that the formats refuse is shown as it came, and that fallback is remembered too.
  std::string out = text ? *text : key;
  if (texts.size() >= kLabelsMemoLimit) texts.clear();
  texts.emplace(key, out);
  return out;
}

std::string_view unit_message(vm::ValueUnit u) {
  switch (u) {
    case vm::ValueUnit::Millimetres: return "ui-measure-value-mm";
    case vm::ValueUnit::Centimetres: return "ui-measure-value-cm";
    case vm::ValueUnit::Metres: return "ui-measure-value-m";
    case vm::ValueUnit::Feet: return "ui-measure-value-ft";
    case vm::ValueUnit::Inches: return "ui-measure-value-in";
    case vm::ValueUnit::SquareCentimetres: return "ui-measure-value-cm2";
    case vm::ValueUnit::SquareMetres: return "ui-measure-value-m2";
    case vm::ValueUnit::SquareFeet: return "ui-measure-value-ft2";
    case vm::ValueUnit::Degrees: return "ui-measure-value-degrees";
  }
  // Reached only by a unit that has no case above.
  return "ui-measure-value-m";
}
}  // namespace

std::string number(gui::Context& ctx, std::string_view plain) { return regional_decimal(ctx, plain, false); }

std::string quantity(gui::Context& ctx, const vm::Quantity& q) {
  return message(ctx, msg::Text{unit_message(q.unit), regional_decimal(ctx, q.text, true)});
}

// The unit and value decide the shape: either one quantity, or feet and inches as two quantities
// that are localized separately and joined with a space.
std::string length(gui::Context& ctx, vm::LengthUnit unit, double metres) {
  const vm::LengthText t = vm::format::length(unit, metres);
  if (const auto* one = std::get_if<vm::Quantity>(&t)) return quantity(ctx, *one);
  const auto& two = std::get<vm::FeetAndInches>(t);
  return quantity(ctx, two.feet) + " " + quantity(ctx, two.inches);
}

std::string area(gui::Context& ctx, vm::LengthUnit unit, double square_metres) {
  return message(ctx, msg::Text{"ui-measure-area-value", quantity(ctx, vm::format::area(unit, square_metres))});
}

std::string angle(gui::Context& ctx, double degrees) { return quantity(ctx, vm::format::angle(degrees)); }

std::string shortest(double value) {
  if (!std::isfinite(value)) return "0";
  std::string s = fmt::format("{}", value);  // the shortest text that reads back
  if (s.find_first_of("eE") != std::string::npos) {
    // Exponent forms are rewritten in plain digits: 1e-05 becomes 0.00001000000000000 and is
    // trimmed to 0.00001. Digits past the 17th decimal are lost, so 1e-20 ends as 0.
    s = fmt::format("{:.17f}", value);
    while (s.back() == '0') s.pop_back();
    // The point stops the trimming above, so zeros of the whole part survive; then the point
    // itself goes.
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string scale(gui::Context& ctx, const vm::Scale& s) {
  struct Text {
    gui::Context& ctx;
    std::string operator()(vm::Scale::Paper) const { return message(ctx, msg::Plain{"ui-measure-scale-paper"}); }
    std::string operator()(vm::Scale::Drawing d) const {
      return message(ctx, msg::Text{"ui-measure-scale-drawing", number(ctx, std::to_string(d.n))});
    }
    std::string operator()(const vm::Scale::Placed& p) const {
      // Rounded and then held to the unsigned 32-bit range, so 99.6 reads as 100 and a huge scale
      // cannot fill the label with digits.
      const double v = std::clamp(std::round(p.scale.value()), 0.0, 4294967295.0);
      return message(ctx, msg::Text{"ui-measure-scale-drawing-approximate", number(ctx, fmt::format("{:.0f}", v))});
    }
    std::string operator()(const vm::Scale::Custom& c) const {
      return message(ctx, msg::Text{"ui-measure-scale-custom-value", number(ctx, shortest(c.scale.value()))});
    }
  };
  return std::visit(Text{ctx}, s.kind);
}

std::string free_detail(gui::Context& ctx, double denominator) {
  return message(ctx, msg::Text{"ui-measure-scale-placed-detail", number(ctx, fmt::format("{:.2f}", denominator))});
}

std::string summary(gui::Context& ctx, std::string_view count_id, std::uint64_t count, const vm::Metrics& metrics,
                    vm::LengthUnit unit) {
  std::string out = message(ctx, msg::Count{count_id, count});
  // With no lengths the total is left out rather than shown as zero.
  if (!metrics.lengths.empty())
    out += " · " + message(ctx, msg::Text{"ui-measure-total-value", length(ctx, unit, metrics.total)});
  if (metrics.area) out += " · " + area(ctx, unit, *metrics.area);
  return out;
}

std::string symbol_text(gui::Context& ctx, std::string_view unit_message_id) {
  // An empty value leaves just the unit as the catalog writes it, so the bare symbol needs no
  // message of its own.
  std::string s = message(ctx, msg::Text{unit_message_id, ""});
  // The empty value still leaves its bidi isolation marks behind.
  for (std::string_view mark : {"\u2068", "\u2069"})
    for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark)) s.erase(at, mark.size());
  const auto first = s.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  // This search cannot fail, since the one from the front has found a character. For " mm" the
  // positions are 1 and 2, which gives a length of 2.
  const auto last = s.find_last_not_of(" \t\n");
  return s.substr(first, last - first + 1);
}

}  // namespace labels

vm::LengthUnit regional_unit(gui::Context& ctx) {
  auto r = regional(ctx);
  // Without regional formats the unit is metric; formats that name no region leave the choice to
  // regional_default.
  if (!r) return vm::LengthUnit::AutoMetric;
  const auto region = r->region();
  return vm::regional_default(region ? std::optional<std::string_view>(*region) : std::nullopt);
}

vm::LengthUnit unit_in_use(gui::Context& ctx, const app::settings::Settings& settings) {
  if (!settings.measurement_unit) return regional_unit(ctx);
  // The setting holds the enumerator's number, so renumbering LengthUnit would change what stored
  // settings mean.
  return static_cast<vm::LengthUnit>(*settings.measurement_unit);
}

// These go through the same functions as the overlay, with the context and unit held by the
// object, so exported values are worded by the same rules.
std::string ExportLabels::length(double metres) { return labels::length(ctx_, unit_, metres); }
std::string ExportLabels::total(double metres) {
  return message(ctx_, msg::Text{"ui-measure-total-value", labels::length(ctx_, unit_, metres)});
}
std::string ExportLabels::area(double square_metres) { return labels::area(ctx_, unit_, square_metres); }
std::string ExportLabels::angle(double degrees) { return labels::angle(ctx_, degrees); }

}  // namespace vornet::ui::measure
