#pragma once
// Numeric view snapshots and the exact naming of a publishing occurrence.
//
// A `View` is what the state reply reports as "view" and what `view_set`
// takes back: it only restores into the very session, file, occurrence,
// viewport and scale it was taken in. Readers check shapes and types only;
// ranges are checked where a value is applied.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "vornet-control/content.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control {

struct Target {
  enum class Kind : std::uint8_t { Model, Sheet };
  Kind kind = Kind::Model;
  std::uint64_t index = 0;
  bool operator==(const Target&) const = default;
};

struct SheetView {
  bool fitted = false;
  float zoom = 0;
  std::array<float, 2> center{};
  bool operator==(const SheetView&) const = default;
};

struct ModelView {
  std::array<float, 2> angles{};
  std::optional<float> distance;
  std::optional<float> diagonal_fov;
  std::array<float, 3> target{};
  float zoom = 0;
  bool operator==(const ModelView&) const = default;
};

using ViewValue = std::variant<SheetView, ModelView>;

struct View {
  std::uint32_t schema = 1;
  std::uint64_t session = 0;
  std::string fingerprint;
  std::uint64_t occurrence = 0;
  std::array<std::uint32_t, 2> viewport{};
  float scale = 1;
  ViewValue value;
  bool operator==(const View&) const = default;
};

std::expected<Target, std::string> read_target(const Content& v);
std::expected<ViewValue, std::string> read_view_value(const Content& v);
std::expected<View, std::string> read_view(const Content& v);

void write(Writer& w, const Target& v);
void write(Writer& w, const ViewValue& v);
void write(Writer& w, const View& v);

// Schema definitions, as the command schema places them under "$defs".
nlohmann::json target_schema();
nlohmann::json view_value_schema();
nlohmann::json view_schema();

}  // namespace vornet::control
