/*
 * Checks and limits single settings values: locale tags, render scale names and the numeric
 * ranges. Parsing refuses bad text, while bounded quietly pulls numbers into range. The cache size
 * goes through bounded first, so it holds even for unchecked settings.
 */
#include "vornet-app/settings.hpp"

#include <algorithm>

namespace vornet::app::settings {

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks only the shape of a tag: 2 to 8 letters, then dash-separated parts of 1 to 8 letters or
// digits. "en-US" passes, while "e", "en-" and "en--US" fail.
bool valid_tag(std::string_view text) {
  if (text.size() > 64) return false;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = text.find('-', start);
    const std::string_view sub = text.substr(start, dash == std::string_view::npos ? text.npos : dash - start);
    if (first) {
      if (sub.size() < 2 || sub.size() > 8 || !std::all_of(sub.begin(), sub.end(), is_alpha)) return false;
    } else if (sub.empty() || sub.size() > 8 ||
               !std::all_of(sub.begin(), sub.end(), [](char c) { return is_alpha(c) || is_digit(c); })) {
      return false;
    }
    first = false;
    if (dash == std::string_view::npos) return true;
    start = dash + 1;
  }
}
}  // namespace

std::optional<LocalePreference> LocalePreference::parse(std::string_view text, std::string* message) {
  // Tested first because "system" is six letters and would also pass as a tag.
  if (text == "system") return LocalePreference{};
  if (!valid_tag(text)) {
    if (message != nullptr) *message = std::string(kInvalidLocaleTag);
    return std::nullopt;
  }
  LocalePreference pref;
  pref.tag_ = std::string(text);
  return pref;
}

std::optional<RenderScale> render_scale_from_name(std::string_view name) {
  if (name == "automatic") return RenderScale::Automatic;
  if (name == "100") return RenderScale::Full;
  if (name == "75") return RenderScale::ThreeQuarters;
  if (name == "50") return RenderScale::Half;
  return std::nullopt;
}

Settings Settings::bounded() const {
  Settings s = *this;
  s.browser_width = std::clamp<std::uint16_t>(s.browser_width, 240, 600);
  // Integer division rounds down to a step of 25, so 137 becomes 125.
  s.interface_scale = static_cast<std::uint16_t>(std::clamp<std::uint16_t>(s.interface_scale, 100, 200) / 25 * 25);
  s.disk_cache_gib = std::clamp<std::uint16_t>(s.disk_cache_gib, 1, 64);
  // Zero skips the clamp and stays zero; a limit of 5 becomes 10.
  if (s.frame_limit != 0) s.frame_limit = std::clamp<std::uint16_t>(s.frame_limit, 10, 240);
  s.drawing_shadow_opacity = std::min<std::uint8_t>(s.drawing_shadow_opacity, 100);
  s.drawing_shadow_blur = std::min<std::uint8_t>(s.drawing_shadow_blur, 32);
  s.drawing_shadow_offset = std::min<std::uint8_t>(s.drawing_shadow_offset, 16);
  s.prefetch_rings = std::min<std::uint8_t>(s.prefetch_rings, 4);
  s.drawing_transparency = std::min<std::uint8_t>(s.drawing_transparency, 100);
  s.mouse_sensitivity = std::clamp<std::uint8_t>(s.mouse_sensitivity, 1, 50);
  return s;
}

std::uint64_t Settings::cache_bytes() const {
  // The shift turns GiB into bytes, and widening first keeps it from overflowing: 8 gives
  // 8589934592.
  return static_cast<std::uint64_t>(bounded().disk_cache_gib) << 30;
}

}  // namespace vornet::app::settings
