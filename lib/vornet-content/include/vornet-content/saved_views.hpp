#pragma once
// The saved views (one per SketchUp scene) and the tags of a SketchUp model, as
// the resident model leaves them in the document for the view panels.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-model/camera.hpp"
#include "vornet-model/time.hpp"
#include "vornet-model/visibility.hpp"

namespace vornet::content::saved_views {

// A section plane: unit normal x, y, z and signed offset in metres.
using Plane = std::array<double, 4>;

struct Keep {
  friend bool operator==(const Keep&, const Keep&) = default;
};
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};
struct Image {
  std::size_t index = 0;  // into the geometry's environment images
  friend bool operator==(const Image&, const Image&) = default;
};

using Section = std::variant<Keep, Off, Plane>;
using EnvironmentChoice = std::variant<Keep, Clear, Image>;

struct SavedView {
  Section section = Keep{};
  EnvironmentChoice environment = Keep{};
  std::expected<model::HomeCamera, std::string> camera;  // as the reader built it
  std::string name;
  std::vector<std::size_t> hidden_tags;
  model::HiddenEntities hidden_entities;  // shared sets
  std::optional<model::LocalDateTime> shadow_time;
};

struct ModelTags {
  std::optional<std::size_t> untagged;  // the tag named "Layer0"
  std::vector<std::string> names;
  std::vector<std::size_t> hidden_tags;  // ascending
  std::vector<model::VisibilityGroup> groups;
  model::HiddenEntities hidden_entities;  // shared sets
};

// A plane a*x + b*y + c*z + d = 0 in inches as a unit normal and an offset in
// metres; nothing when it is degenerate or not finite.
std::optional<Plane> normalise(const std::array<double, 4>& inches);

}  // namespace vornet::content::saved_views
