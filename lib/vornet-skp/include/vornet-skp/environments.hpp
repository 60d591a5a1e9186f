#pragma once
// The model's environments (image-based lighting and sky) and the active one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vornet_skp::environments {

struct Lighting {
  bool ibl_enabled = false;
  bool skybox_enabled = false;
  float rotation_degrees = 0;
  float skybox_gain = 0;
  float reflection_gain = 0;
};

struct Environment {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> image_path;
  std::shared_ptr<const std::vector<std::uint8_t>> image;  // only when the environment is in use
  std::optional<Lighting> lighting;
};

struct Environments {
  std::optional<std::int64_t> active;
  std::vector<Environment> list;
};

}  // namespace vornet_skp::environments
