/*
 * Draws the highlighted element's surfaces with tinted copies of their own materials, and puts the
 * own materials back once the highlight moves or ends. sync first notes which element is
 * highlighted and since when, then picks a material handle for each surface that has an owner, and
 * last drops the variants nobody used and refreshes the glow of the rest. The state kept between
 * frames is MainState::highlight_look.
 */
#include "highlight_look.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "appearance.hpp"

namespace vornet::render::model::highlight {

namespace {

constexpr double kPulseSeconds = 0.45;
constexpr auto kPulseRedraw = std::chrono::milliseconds(16);

float linear_to_srgb(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// 1 when the highlight has just started, falling to 0 over the pulse.
float pulse_strength(std::optional<std::chrono::nanoseconds> elapsed) {
  // No start time counts as one second, past the 0.45 s pulse, and gives 0. At 0.225 s k is 0.5
  // and the result 0.25: the square makes the glow drop fast first and then ease out.
  double e = elapsed ? std::chrono::duration<double>(*elapsed).count() : 1.0;
  double k = std::clamp(1.0 - e / kPulseSeconds, 0.0, 1.0);
  return static_cast<float>(k * k);
}

// The element a visited surface belongs to, and whether it is a regional copy.
std::optional<std::pair<vornet::model::ModelId, bool>> owner(const Surface& s) {
  // The middle id of source_ids wins over regional_highlight. A surface with neither has no owner,
  // and sync leaves its material alone.
  if (s.source_ids) return std::pair{(*s.source_ids)[1], s.regional_highlight.has_value()};
  if (s.regional_highlight) return std::pair{*s.regional_highlight, true};
  return std::nullopt;
}

}  // namespace

std::array<float, 4> tinted(const std::array<float, 4>& linear) {
  float r = linear_to_srgb(linear[0]), g = linear_to_srgb(linear[1]), b = linear_to_srgb(linear[2]);
  // Mixed in sRGB, then taken back to linear. White becomes (0.65, 0.9, 0.9) and black (0, 0.25,
  // 0.25), so even a black surface shows the tint.
  return {srgb_to_linear(0.65f * r), srgb_to_linear(0.65f * g + 0.25f), srgb_to_linear(0.65f * b + 0.25f), linear[3]};
}

std::array<float, 4> pulse(std::optional<std::chrono::nanoseconds> elapsed) {
  float k = pulse_strength(elapsed);
  // Green runs from 0.10 down to 0.04, not to 0, so a faint glow stays as long as the highlight
  // does.
  return {0, 0.04f + 0.06f * k, 0.045f + 0.07f * k, 1};
}

void sync(MainState& main, const ModelBridge& bridge, ModelReport& report, std::chrono::steady_clock::time_point now) {
  HighlightLook& look = main.highlight_look;
  const auto& requested = bridge.presentation.highlighted;
  if (requested) {
    // The same element requested again keeps its start time; otherwise the pulse would restart
    // every frame.
    if (!look.active || look.element != *requested) {
      look.active = true;
      look.element = *requested;
      look.started = now;
    }
  } else if (look.active) {
    look.active = false;
    look.started.reset();
  }
  std::optional<std::chrono::nanoseconds> elapsed;
  if (look.started) elapsed = std::max(std::chrono::nanoseconds::zero(), now - *look.started);
  if (pulse_strength(elapsed) > 0) report.lower_redraw(kPulseRedraw);
  const bool unlit = bridge.presentation.unlit;
  // With nothing highlighted every surface draws with its own material:
  // once they do, a frame walks them again only when surfaces came or went.
  const std::pair<std::uint64_t, std::size_t> surfaces{main.surfaces.next, main.surfaces.items.size()};
  // Leftover variants force the walk below, which must hand surfaces their own materials before
  // those variants are removed.
  if (!look.active && look.variants.empty() && look.at_rest == surfaces) return;

  std::set<std::pair<MaterialId, bool>> used;
  for (auto& [entity, s] : main.surfaces.items) {
    auto belongs = owner(s);
    if (!belongs) continue;
    MaterialId wanted = s.own_material;
    if (look.active && belongs->first == look.element) {
      // Regional copies need a variant of their own because only theirs carries the depth bias.
      std::pair key{s.own_material, belongs->second};
      auto it = look.variants.find(key);
      if (it != look.variants.end()) {
        used.insert(key);
        wanted = it->second;
      } else if (const Material* own = main.material_assets.get(s.own_material)) {
        Material variant = *own;
        variant.base_color = tinted(own->base_color);
        variant.emissive = pulse(elapsed);
        if (belongs->second) variant.depth_bias = 2.0f;
        variant.unlit = unlit;
        wanted = main.material_assets.insert(variant);
        look.variants.emplace(key, wanted);
        used.insert(key);
      }
    }
    // Drawn materials are looked up each frame, so swapping the handle is the
    // whole change; a section material follows at the next section pass.
    if (s.material != wanted) main.surfaces.mark_pending(s);
    s.material = wanted;
  }
  const auto glow = pulse(elapsed);
  for (auto it = look.variants.begin(); it != look.variants.end();) {
    if (!used.contains(it->first)) {
      main.material_assets.remove(it->second);
      it = look.variants.erase(it);
      continue;
    }
    // Once the pulse has decayed the glow no longer changes, so this comparison finds nothing to
    // write.
    if (const Material* m = main.material_assets.get(it->second); m && (m->unlit != unlit || m->emissive != glow)) {
      Material* w = main.material_assets.get_mut(it->second);
      w->unlit = unlit;
      w->emissive = glow;
    }
    ++it;
  }
  look.at_rest = !look.active && look.variants.empty() ? std::optional(surfaces) : std::nullopt;
}

}  // namespace vornet::render::model::highlight
