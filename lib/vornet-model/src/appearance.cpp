/*
 * Checks highlight values before they become a SpecularHighlight, and keeps the list of remarks
 * short and free of repeats.
 */
#include "vornet-model/appearance.hpp"

#include <algorithm>

namespace vornet::model {

std::optional<SpecularHighlight> SpecularHighlight::make(std::array<float, 3> color, float exponent) {
  const auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  // Both tests ask whether a value is inside its range, so NaN, for which every comparison is
  // false, is refused.
  if (!std::all_of(color.begin(), color.end(), unit) || !(exponent >= 0.0f && exponent <= 100.0f)) {
    return std::nullopt;
  }
  return SpecularHighlight{color, exponent};
}

float SpecularHighlight::strength() const { return std::max({0.0f, color[0], color[1], color[2]}); }

void ModelAppearance::note(std::string text) {
  if (notes.size() >= kMaxNotes) return;
  if (std::find(notes.begin(), notes.end(), text) != notes.end()) return;
  notes.push_back(std::move(text));
}

}  // namespace vornet::model
