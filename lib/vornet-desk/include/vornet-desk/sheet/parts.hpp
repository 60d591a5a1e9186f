#pragma once
// The 2D view's panels as the desk calls them: the plan canvas and its keys
// and pointer navigation, the plan controls, the measuring panel, the marks'
// popups and cards, and the Escape handlers that report whether they took the
// key. `MeasureView` and `LinkView` are held by the desk for the whole run;
// `SheetParts`, `Tool` and `Marks` are built for one call from borrows.
#include <vornet-desk/frame.hpp>
#include <vornet-desk/sheet/placement.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vornet-view/measure/snap.hpp"
#include "vornet-view/sheet/elements.hpp"
#include "vornet-view/sheet/links.hpp"

namespace vornet::ui {

namespace browser {
struct Previews;
}

namespace sheet {
// Decodes the paper's grain picture now, on the calling thread (a start-up
// thread, while the window comes up); otherwise the first canvas decodes it
// where it first paints the paper.
void prepare_paper();
// The shown sheet's overview texture and its size in pixels, when there is one.
inline std::optional<std::pair<gui::TextureId, gui::Vec2>> overview(const DeskFrame& desk) {
  if (!desk.services.sheets || desk.app.state().model_view) return std::nullopt;
  return desk.services.sheets->overview();
}
// The sheet placed on this frame's canvas, when a sheet image is shown.
inline std::optional<Placement> current(const DeskFrame& desk) {
  auto o = overview(desk);
  if (!o) return std::nullopt;
  return place(desk.content_area, o->second, desk.app.state().sheet_view, desk.ctx.pixels_per_point());
}
}  // namespace sheet

namespace measure {

// The unit of a typed calibration length.
enum class RealUnit : std::uint8_t { Millimetres = 0, Centimetres = 1, Metres = 2, Inches = 3, Feet = 4 };

struct MeasureView {
  // The custom scale field.
  bool custom_kept = false;    // the text was made from `custom_value`
  double custom_value = 0;
  std::string custom_text;
  bool custom_invalid = false;
  bool custom_focus_request = false;
  bool custom_focused = false;  // had or lost focus last frame (the desk's Escape reads it)
  // Where the measurement labels were painted last frame, with their measurement.
  std::vector<std::pair<gui::Rect, std::size_t>> label_rects;
  // The calibration length row.
  std::string length_text;
  std::uint8_t calibration_seen = 0;
  bool length_invalid = false;
  bool length_focus_request = false;
  std::optional<RealUnit> real_unit;
  // Aiming.
  view::measure::Precision precision;
  std::optional<gui::Vec2> aim;  // canvas points
  bool drag_active = false;
  gui::Vec2 drag_grab;           // handle position minus the press position
  bool magnifier_open = false;   // the magnifier was asked for and not closed since
};

// What the panel shows this frame.
struct PanelMode {
  enum class Kind : std::uint8_t { Calibrating, Drawing, Moving, PointSelected, Selected, Idle } kind = Kind::Idle;
  std::size_t measurement = 0, point = 0, calibration_points = 0;
};

struct Tool {
  MeasureView& view;
  DeskFrame& desk;

  // Escape: the application's proposed step; false when there was none.
  bool escape();
  // Escape while the custom scale field had focus: releases it and restores its text.
  bool custom_scale_escape();
  // The raster point a canvas position aims at; none when nothing can be measured.
  std::optional<view::measure::Aim> aim(const sheet::Placement& at, gui::Modifiers mods, gui::Vec2 position) const;
  // Whether the tool claims the pointer at a canvas position.
  bool under(const sheet::Placement& at, gui::Vec2 position) const;
  // The tool's own keys (M, Space, Enter, Backspace, Delete, L).
  void keys(const sheet::Placement& at);
  // The pointer icon over measurements.
  void hover_cursor(const gui::Response& canvas, const sheet::Placement& at) const;
  std::optional<gui::Vec2> handle_screen(const sheet::Placement& at, const view::measure::Handle& handle) const;
  // The panel, or none; true when its Shortcuts link was clicked.
  std::optional<PanelMode> mode() const;
  bool panel_contents(gui::Ui& ui, const PanelMode& mode);
};

// Arrow presses of this frame taken from the input: one step per press.
std::vector<std::pair<int, int>> arrows(gui::Context& ctx);

}  // namespace measure

namespace sheet_links {

struct MarkKey {
  enum class Kind : std::uint8_t { Link = 0, Label = 1, Zone = 2, Row = 3 } kind = Kind::Link;
  std::uint64_t index = 0;
  friend bool operator==(const MarkKey&, const MarkKey&) = default;
};
// The shown sheet as the application identifies it: document and sheet row.
struct SheetKey {
  std::uint64_t document = 0, sheet = 0;
  friend bool operator==(const SheetKey&, const SheetKey&) = default;
};
struct FocusedMark {
  SheetKey sheet;
  std::optional<MarkKey> key;
};
enum class FocusMove : std::uint8_t { None, Previous, Next };

struct LinkView {
  std::optional<std::vector<std::size_t>> hovered_regions;
  std::optional<MarkKey> hovered_info;
  std::optional<FocusedMark> focused;
  struct MarkerCache {
    SheetKey sheet;
    std::size_t regions = 0;
    float distance = 0;
    std::vector<view::sheet::links::MarkerGroup> groups;
  };
  std::optional<MarkerCache> markers;
  bool focus_request = false;          // the link popup takes focus next frame
  bool element_focus_request = false;  // the element card or row list takes focus
  FocusMove pending_move = FocusMove::None;
  std::optional<std::pair<std::uint64_t, std::vector<std::uint64_t>>> activated;  // the popup's activation
  std::optional<std::size_t> pending_entry;  // the row list entry Back returns to
};

// One mark of the shown sheet.
struct Item {
  std::optional<MarkKey> key;  // info marks; absent for links
  view::sheet::elements::Area area;
  std::optional<view::sheet::elements::Area> extent;
  std::vector<std::size_t> regions;
  std::optional<view::sheet::Vec2> marker;
  [[nodiscard]] bool info() const { return key.has_value(); }
};

struct Marks {
  LinkView& view;
  DeskFrame& desk;
  browser::Previews* previews = nullptr;  // the content browser's, for the link popup's preview

  std::vector<Item> link_items(const sheet::Placement& at);
  std::string item_label(const Item& item) const;
  std::string link_label(const view::sheet::links::Region& region) const;
  void activate_item(const Item& item);

  void link_overlay(gui::Ui& ui, const gui::Response& canvas, measure::MeasureView& measure);
  void link_pointer(const gui::Response& canvas, bool taken, measure::MeasureView& measure);
  struct Wanted {
    bool interactive = false, focused = false;
  };
  Wanted link_keys_wanted() const;
  void link_keys(const gui::Response& canvas);

  void link_popup();
  void sheet_element_info();
  void sheet_zone_info();
  bool link_popup_escape();
  bool element_info_escape();
  bool zone_info_escape();
  bool link_escape();

  // The shown sheet's key, when one is shown.
  std::optional<SheetKey> sheet_key() const;
  void close_link_popup(bool restore_focus);
};

}  // namespace sheet_links

namespace canvas {
struct SheetParts {
  measure::MeasureView& measure;
  sheet_links::LinkView& links;
  DeskFrame& desk;

  // The canvas in two halves, so that its input is handled before the sheet
  // is placed and drawn: the frame that receives a wheel or a drag already
  // shows its zoom or pan. The first reserves the canvas and interacts with
  // it; the second paints with the response and stores it in
  // desk.layout.content_response.
  gui::Response canvas_response(gui::Ui& ui);
  void canvas(gui::Ui& ui, const gui::Response& r);
  void canvas_keys(const gui::Response& canvas);
  void navigate(const gui::Response& canvas);
  void plan_controls(gui::Ui& ui);
  bool measure_panel();  // true when the measuring shortcuts were asked for
};

// "100% px", "12.5% px": the zoom readout before regional digits.
std::string pixel_zoom_label(float percent);
}  // namespace canvas

}  // namespace vornet::ui
