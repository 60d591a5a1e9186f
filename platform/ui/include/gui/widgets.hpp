#pragma once
// The toolkit's own widgets: panels, areas, frames, labels, buttons, check
// boxes, single-line text editors, drag values, sliders, combo boxes,
// collapsing headers and vertical scroll areas.
#include <gui/ui.hpp>

#include <functional>
#include <optional>
#include <string>

namespace gui {

using Body = std::function<void(Ui&)>;

// The whole screen as one region on the background layer.
void central_panel(Context& ctx, Color32 fill, Margin margin, const Body& body);

struct Frame {
  Margin inner;
  Rounding rounding;
  Shadow shadow;
  Color32 fill;
  Stroke stroke;
  // Draws the frame around what `body` lays out; returns the frame's response (hover only).
  Response show(Ui& ui, const Body& body) const;
  static Frame window(const Style& s);
  static Frame menu(const Style& s);
};

// A floating region at a fixed position, placed by a pivot and kept inside a
// constraint rectangle, using the size it had in the last pass.
struct Area {
  Id id;
  Vec2 pos;
  Align2 pivot = Align2::LeftTop;
  Order order = Order::Middle;
  std::optional<Rect> constrain;  // default: the screen
  std::optional<float> width, max_width;
  Response show(Context& ctx, const Body& body) const;
};

// A modal layer: a backdrop over the whole screen that takes every pointer
// event meant for the layers below, and the body centred above it.
struct Modal {
  Id id;
  Color32 backdrop;
  // Returns the backdrop's response (a click on it lands outside the body).
  Response show(Context& ctx, const Body& body) const;
};

// Wrapped text in the body style (or the given font and colour).
Response label(Ui& ui, std::string_view text, std::optional<Color32> color = std::nullopt,
               std::optional<FontId> font = std::nullopt);
void separator(Ui& ui);
// A frameless button that shows the selection fill when selected.
Response selectable_label(Ui& ui, Id id, bool selected, std::string_view text, float min_width = 0);
// The widget visuals for a response's state.
const WidgetVisuals& visuals_for(const Ui& ui, const Response& r, bool open = false);

struct Checkbox {
  bool* checked = nullptr;
  std::string text;
  Response show(Ui& ui) const;
};

struct TextEdit {
  std::string* text = nullptr;
  std::string hint;
  std::optional<Id> id;
  std::size_t char_limit = std::numeric_limits<std::size_t>::max();
  Vec2 size{0, 0};  // 0 width: the style's editor width; 0 height: the interactive height
  Margin margin = Margin::symmetric(4, 2);
  bool frame = true;
  std::optional<Color32> text_color;
  FontId font{};
  bool use_style_font = true;
  Response show(Ui& ui) const;
};

using Formatter = std::function<std::string(double value, int min_decimals, int max_decimals)>;
using Parser = std::function<std::optional<double>(std::string_view text)>;

std::string default_format(double value, int min_decimals, int max_decimals);
std::optional<double> default_parse(std::string_view text);

struct DragValue {
  double* value = nullptr;
  std::optional<Id> id;
  double speed = 1;
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  int min_decimals = 0, max_decimals = 6;
  std::string suffix;
  Formatter formatter;
  Parser parser;
  Vec2 size{0, 0};  // 0 width: fit the text
  std::string name;  // what assistive technology reads for the field, such as its row's label
  Response show(Ui& ui) const;
};

struct Slider {
  double* value = nullptr;
  double min = 0, max = 1;
  double step = 0;  // 0: continuous
  bool logarithmic = false;
  double smallest_positive = 1e-6;
  int min_decimals = 0, max_decimals = 6;
  bool show_value = true;
  std::string text;
  Formatter formatter;
  Parser parser;
  float width = 0;  // 0: the style's slider width
  Response show(Ui& ui) const;  // the slider part's response
};

using IconPainter = std::function<void(Ui& ui, Rect rect, const WidgetVisuals& visuals, bool open)>;

struct ComboBox {
  Id id;
  std::string selected_text;
  float width = 0;   // the closed box's least width
  float max_height = 200;
  IconPainter icon;
  // The widest row of the popup (its content, margins excluded): the popup
  // is at least this wide, and at least as wide as the box.
  float popup_width = 0;
  // Draws the closed box and, while open, the popup with `body`; returns the box's response.
  Response show(Ui& ui, const Body& body) const;
  static Id popup_id(Id combo) { return combo.with("popup"); }
};

struct CollapsingResult {
  Response header;
  bool body_shown = false;
  float openness = 0;
};

using ChevronPainter = std::function<void(Ui& ui, float openness, const Response& icon)>;

struct CollapsingHeader {
  std::string title;
  Id id;
  bool default_open = false;
  bool indent_body = true;
  ChevronPainter icon;
  CollapsingResult show(Ui& ui, const Body& body) const;
};

struct ScrollArea {
  Id id;
  float max_height = std::numeric_limits<float>::infinity();
  Response show(Ui& ui, const Body& body) const;
  // The height of the content the area with this id held in its last pass (0 before its first).
  static float content_height(Context& ctx, Id id);
};

}  // namespace gui
