#pragma once
// The 3D view's panels as the desk calls them: the view itself, its floating
// cards, its side-panel bodies and its navigation-bar controls. `ModelView`
// is the view's interface state, held by the desk for the whole run;
// `ModelParts` borrows it for one call.
#include <vornet-desk/frame.hpp>
#include <vornet-desk/model/sunlight.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vornet::ui::model {

struct DrawingStyle;

enum class LightTab : std::uint8_t { Sunlight = 0, Appearance = 1 };

struct ModelView {
  sunlight::Controls sunlight = sunlight::Controls::create();
  std::uint8_t sunlight_drafts = 0;  // 1 while a sunlight field keeps Escape
  LightTab light_tab = LightTab::Sunlight;
  bool help_narrow = false;          // the help card is under 480 points wide
  bool help_shown = false;
  std::optional<gui::Id> help_return_focus;
  std::optional<double> help_settle_start;  // when the help card's closing countdown last restarted
  bool help_had_focus = false;              // a widget of the help card had focus last frame
  bool style_dirty = false;
  // The render size in physical pixels the view asked for this frame.
  std::pair<std::uint32_t, std::uint32_t> render_size{1, 1};
  std::optional<gui::Rect> viewport_rect;     // the view's rectangle this frame
  std::optional<gui::Id> return_focus;        // the view, when the keyboard started an inspection
  std::optional<gui::Vec2> compass_grab;      // where in the compass a drag grabbed it
  std::optional<gui::Rect> compass_rect;      // the compass this frame
  bool choosing_drawing = false;
  bool middle_down = false;
  std::optional<gui::Vec2> last_pointer;      // during a middle drag                   // the middle button went down over the view
  bool shift_held = false;                    // as the last input event with modifiers said
};

struct ModelParts {
  ModelView& view;
  DeskFrame& desk;

  void sync_sunlight_drafts();
  void panel(gui::Ui& ui);  // the 3D content over desk.content_area
  void inspection_prompt();
  void viewing_compass(std::optional<gui::Rect> prompt_card);
  void sunlight_live(gui::Rect compass);  // the live sunlight chip beside the compass
  void explore_overlays();
  bool explore_escape();
  void model_element_info();
  // Returns the chip's rectangle when one was drawn.
  std::optional<gui::Rect> active_drawing();
  void model_help(std::optional<gui::Rect> chip);
  void close_model_help();
  void dismiss_model_panel(bool from_escape);
  void model_navigation(const gui::Response& content);
  // The keys of the view while it has keyboard focus (explore and model_keys).
  void model_focus_keys(const gui::Response& content);
  void model_keys(gui::Id view_id);
  bool light_panel_header(gui::Ui& ui);  // true when its close button was clicked
  // `top` is where the light panel header began, less 16 points: the
  // panel's rows keep fixed places below it.
  void sunlight_controls(gui::Ui& ui, float width, float top);
  // Sends the typed date and time as the study's instant, or keeps the error.
  void apply_sunlight_text(std::int32_t offset);
  sunlight::Playable sunlight_playback_available();
  void play_button(gui::Ui& ui);
  void time_options(gui::Ui& ui);
  void sunlight_notes(gui::Ui& ui);
  bool appearance_controls(gui::Ui& ui);  // true when the quality settings were asked for
  void drawing_controls(gui::Ui& ui);
  void active_drawing_controls(gui::Ui& ui, float text_width);
  // Stores a drawing style the full editor applied, once no pointer button is held.
  void commit_drawing_style();
  DrawingStyle drawing_style();
  void tag_controls(gui::Ui& ui);
  void model_controls(gui::Ui& ui);
  void flight_controls(gui::Ui& ui);
  void model_help_button(gui::Ui& ui);
};

// The render size for `points` of view at `ppp` pixels per point and `scale`:
// rounded half away from zero, at least 1, saturating at the u32 range.
std::pair<std::uint32_t, std::uint32_t> render_size(gui::Vec2 points, float ppp, float scale);

// Before the settings dialog opens: keep the automatic quality in step with the adapter.
void sync_automatic_quality(DeskFrame& desk);

}  // namespace vornet::ui::model
