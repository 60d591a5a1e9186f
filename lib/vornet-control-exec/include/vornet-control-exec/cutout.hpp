#pragma once
// The pieces of an agent's cut-out that its reply depends on: the image size
// a vision model sees without rescaling, the measurement label texts, the PNG
// in Base64, and the finished measurements drawn as marks (shared with
// exports).
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "vornet-control-exec/control.hpp"
#include "vornet-content/export/marks.hpp"
#include "vornet-view/measure/export.hpp"

namespace vornet::control::exec::cutout {

// The output size for a rectangle of width x height source pixels: the
// rectangle's proportions, at most 32 times enlarged, no side over 1568 and at
// most 1568 tiles of 28 x 28 pixels.
std::array<std::uint32_t, 2> fit(std::uint64_t width, std::uint64_t height);

// Measurement labels in metres, square metres and degrees.
class MetricLabels final : public view::measure::Labeller {
 public:
  std::string length(double metres) override;
  std::string total(double metres) override;
  std::string area(double square_metres) override;
  std::string angle(double degrees) override;
};

// Base64 of the RGBA PNG of RGB pixels, or the encoder's error text.
std::expected<std::string, std::string> encode(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                               std::uint32_t height);

// A sheet's finished measurements as marks, and how many were drawn (none
// without finished measurements, and then no fonts are needed).
struct Measured {
  content::marks::Marks marks;
  std::size_t count = 0;
};
std::expected<Measured, std::string> measured(Control& control, const application::Application& app,
                                              std::uint64_t sheet);

}  // namespace vornet::control::exec::cutout
