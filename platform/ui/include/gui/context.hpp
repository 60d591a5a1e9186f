#pragma once
// The context runs one pass per frame: input in, shapes, texture changes,
// platform requests, the accessibility tree and a repaint delay out. It knows
// nothing of windows or GL. Main thread only.
#include <gui/access.hpp>
#include <gui/input.hpp>
#include <gui/memory.hpp>
#include <gui/style.hpp>

#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace gui {

class Context;
class Ui;

enum class Order : std::uint8_t { Background, Middle, Foreground, Modal, Tooltip };

struct LayerId {
  Order order = Order::Background;
  Id id;
  constexpr bool operator==(const LayerId&) const = default;
};

struct Sense {
  bool click = false, drag = false, focus = false;
  static constexpr Sense hover() { return {}; }
  static constexpr Sense click_() { return {true, false, true}; }
  static constexpr Sense drag_() { return {false, true, true}; }
  static constexpr Sense click_and_drag() { return {true, true, true}; }
  constexpr bool interactive() const { return click || drag; }
};

struct Response {
  Context* ctx = nullptr;
  Id id;
  LayerId layer;
  Rect rect;
  Sense sense;
  bool enabled = true;
  bool contains_pointer = false;
  bool hovered = false;
  bool is_pressed = false;  // a pointer button is held down on it
  bool clicked = false;     // primary click, or Enter/Space/accessibility click while focused
  bool pointer_clicked = false;
  bool drag_started = false, dragged = false, drag_stopped = false;
  Vec2 drag_delta;
  bool changed = false;
  bool has_focus = false, gained_focus = false, lost_focus = false;

  void mark_changed() { changed = true; }
  void request_focus() const;
  void surrender_focus() const;
  // A primary press landed outside this widget in this pass.
  bool clicked_elsewhere() const;
  // Whether the toolkit's hover-tooltip rule holds for this widget now.
  bool should_show_hover_tooltip() const;
  Response union_with(const Response& o) const;
};

// The soft shape a shadow paints under a rectangle with the given rounding.
RectShape shadow_shape(Rect r, Rounding rounding, const Shadow& s);

class Painter {
 public:
  Painter(Context* ctx, LayerId layer, Rect clip, float opacity = 1) : ctx_(ctx), layer_(layer), clip_(clip), opacity_(opacity) {}
  Context& ctx() const { return *ctx_; }
  LayerId layer() const { return layer_; }
  Rect clip_rect() const { return clip_; }
  void set_clip_rect(Rect r) { clip_ = r; }
  Painter with_clip_rect(Rect r) const { return Painter(ctx_, layer_, clip_.intersect(r), opacity_); }
  bool is_visible() const { return clip_.is_positive(); }
  void set_opacity(float o) { opacity_ = o; }

  void add(Shape shape) const;
  void rect_filled(Rect r, Rounding rounding, Color32 fill) const;
  void rect_stroke(Rect r, Rounding rounding, Stroke stroke, StrokeKind kind = StrokeKind::Middle) const;
  void rect(Rect r, Rounding rounding, Color32 fill, Stroke stroke, StrokeKind kind = StrokeKind::Inside) const;
  void circle(Vec2 c, float radius, Color32 fill, Stroke stroke) const;
  void line_segment(Vec2 a, Vec2 b, Stroke stroke) const;
  void line(std::vector<Vec2> points, Stroke stroke) const;
  void galley(Vec2 pos, std::shared_ptr<const Galley> g, Color32 color = {}) const;
  // Lays out one line and draws it aligned at `pos`; returns its rectangle.
  Rect text(Vec2 pos, Align2 align, std::string_view text, FontId font, Color32 color) const;
  void shadow(Rect r, Rounding rounding, const Shadow& s) const;

 private:
  Context* ctx_;
  LayerId layer_;
  Rect clip_;
  float opacity_;
};

// The pointer's look the host should show.
enum class CursorIcon : std::uint8_t { Default, Text, OpenHand, Grabbing, PointingHand, Hidden };

struct PlatformOutput {
  std::string copied_text;  // put on the clipboard
  bool text_cursor = false;
  CursorIcon cursor = CursorIcon::Default;  // Text when text_cursor is set and nothing else was asked
  std::optional<bool> fullscreen;           // enter (true) or leave (false) full screen
};

struct FrameOutput {
  std::vector<ClippedPrimitive> primitives;  // physical pixels, in paint order
  std::vector<TextureDelta> textures_set;
  std::vector<TextureId> textures_free;
  float pixels_per_point = 1;
  Vec2 screen_size_px;
  PlatformOutput platform;
  AccessTree access;
  double repaint_after = std::numeric_limits<double>::infinity();  // 0 = at once
  std::vector<std::string> repaint_causes;
  std::vector<std::string> id_clashes;
  std::size_t shape_count = 0;
  int passes = 1;
};

class Context {
 public:
  explicit Context(std::shared_ptr<Fonts> fonts);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  FrameOutput run(const RawInput& input, const std::function<void(Context&)>& ui);
  // The next output carries every texture whole again (a new renderer).
  void resend_textures();
  // Lays out and records shapes only (no tessellation), for timing the steps apart.
  void set_tessellate(bool on);

  // Pass and time.
  std::uint64_t pass_number() const;  // cumulative
  double time() const;
  Rect screen_rect() const;  // points
  float pixels_per_point() const;
  float zoom_factor() const;
  void set_zoom_factor(float z);

  // Style per theme and the theme preference.
  Theme theme() const;
  void set_theme(Theme t);
  Style& style_of(Theme t);
  const Style& style() const;

  Memory& memory();
  Fonts& fonts();

  // Input of this pass.
  std::span<const Event> events() const;
  // The modifier keys the host reports held after this frame's events.
  std::optional<Modifiers> held_modifiers() const;
  bool key_pressed(Key key) const;  // any press (repeats included), any modifiers
  bool consume_key(Modifiers mods, Key key);
  // Removes every key event (presses, repeats and releases) that `which`
  // accepts from this pass's input; returns them in event order.
  std::vector<ev::Key> take_keys(const std::function<bool(const ev::Key&)>& which);
  // Removes one press of an extra pointer button (Extra1 back, Extra2 forward).
  bool consume_pointer_button(PointerButton button);
  std::optional<Vec2> pointer_pos() const;
  bool pointer_down() const;
  bool pointer_pressed() const;   // a primary press happened this pass
  bool pointer_released() const;  // a primary release happened this pass
  std::optional<Vec2> press_pos() const;
  Vec2 scroll_delta() const;
  void consume_scroll();
  double time_since_pointer_moved() const;

  // Focus.
  std::optional<Id> focused() const;
  bool has_focus(Id id) const;
  void request_focus(Id id);
  // The focused widget was a text input when the last pass ended.
  bool text_input_focused() const;
  void surrender_focus(Id id);

  // Popups (one open at a time, closed at end of a pass where it is not shown).
  bool is_popup_open(Id id) const;
  void open_popup(Id id);
  void close_popup();
  void toggle_popup(Id id);
  bool any_popup_open() const;
  // A modal layer was shown in the last pass.
  bool modal_open() const;

  // Areas.
  void register_area(LayerId layer, Rect rect);
  std::optional<Rect> area_rect(Id id) const;  // last pass
  LayerId layer_at(Vec2 pos) const;            // top layer under a point (last pass)

  Response interact(LayerId layer, Rect clip, Rect rect, Id id, Sense sense, bool enabled);
  void describe(const Response& r, AccessInfo info, Id parent);

  void request_repaint(std::string cause);
  void request_repaint_after(double seconds, std::string cause);
  void request_discard();
  void copy_text(std::string text);
  void set_text_cursor();
  void set_cursor(CursorIcon icon);
  void request_fullscreen(bool on);
  // While widget `id` has focus, the arrow keys belong to it: other handlers
  // ask `arrows_locked` before taking them. Renewed every pass by the widget.
  void lock_arrows(Id id);
  bool arrows_locked() const;
  // Moves keyboard focus to the next (1) or previous (-1) focusable widget at
  // the end of the pass, as a Tab press would. A Tab press taken from the
  // input with `consume_key` or `take_keys` no longer moves focus.
  void move_focus(int direction);

  // Animates towards `target` over `seconds`; repaints while moving.
  float animate_bool(Id id, bool target, double seconds = 0.1);

  // Shapes of a layer (painter entry point).
  void add_shape(LayerId layer, ClippedShape shape);
  // A slot painted under what follows, filled once its size is known (frames).
  std::size_t reserve_shape(LayerId layer, Rect clip);
  void set_shape(LayerId layer, std::size_t slot, Shape shape);
  void set_tooltip_shown(Id id);
  bool tooltip_in_grace() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace gui
