#include "vornet-control/choices.hpp"

#include <limits>

#include "de.hpp"
#include "schema_kit.hpp"

namespace vornet::control {

namespace {

constexpr std::string_view backgrounds[] = {"white", "black", "gray", "gradient", "sky", "environment"};
constexpr std::string_view formats[] = {"pdf", "png"};
constexpr std::string_view groupings[] = {"type", "name", "floor", "property"};

}  // namespace

std::string_view name(Background v) { return backgrounds[static_cast<std::size_t>(v)]; }
std::string_view name(ExportFormat v) { return formats[static_cast<std::size_t>(v)]; }
std::string_view name(GroupBy v) { return groupings[static_cast<std::size_t>(v)]; }

std::expected<Background, std::string> parse_background(std::string_view text) {
  for (std::size_t k = 0; k < std::size(backgrounds); ++k)
    if (backgrounds[k] == text) return static_cast<Background>(k);
  return std::unexpected(de::unknown_variant(text, backgrounds));
}

std::expected<Background, std::string> read_background(const Content& v) {
  auto k = de::unit_choice(v, backgrounds);
  if (!k) return std::unexpected(k.error());
  return static_cast<Background>(*k);
}

std::expected<ExportFormat, std::string> read_export_format(const Content& v) {
  auto k = de::unit_choice(v, formats);
  if (!k) return std::unexpected(k.error());
  return static_cast<ExportFormat>(*k);
}

std::expected<GroupBy, std::string> read_group_by(const Content& v) {
  auto k = de::unit_choice(v, groupings);
  if (!k) return std::unexpected(k.error());
  return static_cast<GroupBy>(*k);
}

std::expected<ShadowQuality, std::string> read_shadow_quality(const Content& v) {
  if (v.type == Content::Type::String) return ShadowQuality{v.text};
  if (v.type == Content::Type::Unsigned && v.u <= std::numeric_limits<std::uint32_t>::max())
    return ShadowQuality{static_cast<std::uint32_t>(v.u)};
  return std::unexpected(std::string("data did not match any variant of untagged enum ShadowQuality"));
}

void write(Writer& w, Background v) { w.string(name(v)); }
void write(Writer& w, ExportFormat v) { w.string(name(v)); }
void write(Writer& w, GroupBy v) { w.string(name(v)); }
void write(Writer& w, const ShadowQuality& v) {
  if (const auto* s = std::get_if<std::string>(&v.value))
    w.string(*s);
  else
    w.u64(std::get<std::uint32_t>(v.value));
}

nlohmann::json background_schema() {
  using namespace schema;
  return {{"description", "Model background."},
          {"oneOf", json::array({{{"type", "string"}, {"enum", {"white", "black", "gray", "gradient", "sky"}}},
                                 described(tag("environment"), "The model's own environment image, when it publishes one.")})}};
}

nlohmann::json export_format_schema() {
  using namespace schema;
  return {{"description", "File format of exported sheets."},
          {"oneOf", json::array({described(tag("pdf"), "One or more sheets in one PDF."),
                                 described(tag("png"), "One sheet as a PNG image.")})}};
}

nlohmann::json group_by_schema() {
  using namespace schema;
  return {{"description", "What `summarize_elements` groups by."},
          {"oneOf", json::array({described(tag("type"), "Published element type tag."),
                                 described(tag("name"), "Element name."),
                                 described(tag("floor"), "Published numeric floor reference."),
                                 described(tag("property"), "The value of `group_property`.")})}};
}

nlohmann::json shadow_quality_schema() {
  using namespace schema;
  return {{"description", "Named quality preset or compatible numeric shadow-resolution alias."},
          {"anyOf", json::array({{{"type", "string"},
                                  {"description", "low, medium, high, very-high, ultra or extreme."},
                                  {"enum", {"low", "medium", "high", "very-high", "ultra", "extreme"}}},
                                 described(uint32(), "Legacy alias: 2048 selects low, 4096 high, 8192 ultra, 16384 extreme.")})}};
}

}  // namespace vornet::control
