#pragma once
// A section plane as the decoders append it to the definition that holds it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vornet_skp::sections {

struct SectionPlane {
  std::optional<std::int64_t> id;
  std::string name;
  std::string label;
  std::array<double, 4> plane{};  // a*x + b*y + c*z + d = 0, inches
  bool hidden = false;
  bool active = false;
};

}  // namespace vornet_skp::sections
