#pragma once
// The gallery scene: every control of the widget kit laid out in its states,
// with a script of synthetic input that opens popups, focuses a control from
// the keyboard and rests the pointer for a tooltip.
#include <gui/harness.hpp>
#include <vornet-widgets/date_input.hpp>
#include <vornet-widgets/style.hpp>

#include <expected>
#include <string>
#include <vector>

namespace gallery {

struct State {
  bool dark = false;
  bool ready = false;
  bool checked = true, unchecked = false;
  std::string name = "Ärger über Öl · 漢字かな · 한국어 · café";
  std::string empty;
  std::string invalid_text = "12,5 m";
  std::uint32_t seconds = 120;
  float sensitivity = 1.5f, transparency = 0.4f, multiplier = 2.0f;
  std::uint8_t rings = 0;
  std::uint16_t scale = 125;
  std::uint32_t samples = 64, playhead = 40;
  bool follow = true, summer = false;
  int theme_choice = 2, section = 0, export_scope = 1, light_tab = 0;
  vornet::ui::form_controls::date_input::DateInput date;
  bool focus_requested = false;
};

// Draws one frame of the gallery into the context.
void frame(gui::Context& ctx, State& s);

// A context with fonts, styles and English formats, run through the script
// so popups, a keyboard focus ring and a tooltip are showing.
struct Run {
  std::unique_ptr<gui::Harness> harness;
  std::unique_ptr<State> state;
};
Run prepare(bool dark, gui::Vec2 size = {1280, 800});

// Renders the prepared gallery with the OpenGL renderer: RGBA rows.
std::expected<std::vector<std::uint8_t>, std::string> render_rgba(Run& run, std::uint32_t width, std::uint32_t height);

}  // namespace gallery
