#pragma once
// Drawings published on sheets as choices for the 3D view, and one of them
// prepared as an overlay on its plane in the scene, optionally cutting it.
#include <cstdint>
#include <vector>

#include "vornet-view/scene/drawing_source.hpp"

namespace vornet::view::drawing {

inline constexpr std::size_t kMaxChoices = 512;
inline constexpr std::uint64_t kLayoutBytes = 16'777'216;
inline constexpr std::uint8_t kNoCompression = 255;

// Never fails: sheets that cannot be read are skipped, limits end the list.
std::vector<Choice> choices(DrawingSource& source, std::uint64_t model, const CancelCheck& cancel);

// Mutates an unshared scene; a failure leaves its previous overlay in place.
Done prepare(ModelScene& scene, DrawingSource& source, std::size_t choice, bool cut, std::uint8_t format,
             std::uint32_t size, const CancelCheck& cancel);

}  // namespace vornet::view::drawing

namespace vornet::view::show {

struct ModelCandidate {
  std::string name;
  std::variant<double, std::string> overlap;  // volume, or why the bounds are unknown
  std::uint64_t model = 0;
};

struct Ranking {
  std::variant<model::Bounds, std::string> region;
  std::vector<ModelCandidate> candidates;
  std::optional<std::size_t> chosen;
};

inline constexpr std::size_t kMaxCandidates = 256;

Outcome<SheetDrawing> sheet_drawing(DrawingSource& source, std::uint64_t sheet, std::uint64_t drawing,
                                    const CancelCheck& cancel);
Done check_overlay(DrawingSource& source, std::uint64_t sheet, std::uint64_t drawing, std::uint64_t model,
                   const CancelCheck& cancel);
Outcome<Ranking> rank(DrawingSource& source, std::uint64_t sheet, std::uint64_t drawing,
                      const std::vector<std::uint64_t>& models, std::optional<std::uint64_t> preferred,
                      const CancelCheck& cancel);

}  // namespace vornet::view::show
