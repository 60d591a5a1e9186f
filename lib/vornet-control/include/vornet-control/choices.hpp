#pragma once
// Small choice vocabularies carried by single command members: the model
// background, the export file format, the grouping of element summaries and
// the shadow quality (a preset name or a numeric shadow-map alias, kept as
// sent and resolved only when the command is carried out).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vornet-control/content.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control {

enum class Background : std::uint8_t { White, Black, Gray, Gradient, Sky, Environment };
enum class ExportFormat : std::uint8_t { Pdf, Png };
enum class GroupBy : std::uint8_t { Type, Name, Floor, Property };

struct ShadowQuality {
  std::variant<std::string, std::uint32_t> value;  // Name or Resolution
  bool operator==(const ShadowQuality&) const = default;
};

std::string_view name(Background v);
std::string_view name(ExportFormat v);
std::string_view name(GroupBy v);

// Exact names, no aliases (a viewpoint's look is checked with this too).
std::expected<Background, std::string> parse_background(std::string_view text);

std::expected<Background, std::string> read_background(const Content& v);
std::expected<ExportFormat, std::string> read_export_format(const Content& v);
std::expected<GroupBy, std::string> read_group_by(const Content& v);
std::expected<ShadowQuality, std::string> read_shadow_quality(const Content& v);

void write(Writer& w, Background v);
void write(Writer& w, ExportFormat v);
void write(Writer& w, GroupBy v);
void write(Writer& w, const ShadowQuality& v);

nlohmann::json background_schema();
nlohmann::json export_format_schema();
nlohmann::json group_by_schema();
nlohmann::json shadow_quality_schema();

}  // namespace vornet::control
