/*
 * Divides a rectangle into widget rectangles: allocations take space at the cursor and record what
 * was used in `min_rect_`. A nested region is a separate Ui with its own cursor, style and ids.
 * The layout templates build one with `child`, run the callback on it and hand it to
 * `finish_child`, which moves the parent past what the child used. The parent's cursor therefore
 * stays where it was until the callback returns, and a widget that the callback allocates from the
 * parent instead of the child would land on the same space.
 */
#pragma once
// A layout region: a rectangle to fill, a cursor, a direction, a style and an
// id scope. Widgets allocate space from it and get a Response back.
#include <gui/context.hpp>

#include <utility>

namespace gui {

enum class Direction : std::uint8_t { TopDown, LeftToRight, RightToLeft };
enum class CrossAlign : std::uint8_t { Min, Center };

struct Layout {
  Direction dir = Direction::TopDown;
  CrossAlign cross = CrossAlign::Min;
  bool wrap = false;
  static constexpr Layout top_down() { return {}; }
  static constexpr Layout left_to_right() { return {Direction::LeftToRight, CrossAlign::Center, false}; }
  static constexpr Layout right_to_left() { return {Direction::RightToLeft, CrossAlign::Center, false}; }
};

class Ui {
 public:
  Ui(Context& ctx, LayerId layer, Id id, Rect max_rect, Rect clip, Style style, Layout layout = {});

  Context& ctx() const { return *ctx_; }
  Id id() const { return id_; }
  LayerId layer() const { return layer_; }
  Id access_parent() const { return access_parent_; }
  void set_access_parent(Id id) { access_parent_ = id; }

  // The region holds its style by value, so a change made here leaves the context's style as it
  // is.
  Style& style() { return style_; }
  const Style& style() const { return style_; }
  const Visuals& visuals() const { return style_.visuals; }
  Spacing& spacing() { return style_.spacing; }
  Layout layout() const { return layout_; }

  bool is_enabled() const { return enabled_; }
  // Can only disable: the flag is ANDed, so a later `set_enabled(true)` does not bring a disabled
  // region back.
  void set_enabled(bool e) { enabled_ = enabled_ && e; }
  bool is_visible() const { return clip_.is_positive(); }

  Rect max_rect() const { return max_rect_; }
  Rect min_rect() const { return min_rect_; }  // what has been used
  Rect clip_rect() const { return clip_; }
  void set_clip_rect(Rect r) { clip_ = r; }
  Vec2 cursor() const { return cursor_; }
  Rect available_rect() const;
  Vec2 available_size() const { return available_rect().size(); }
  float available_width() const { return available_rect().width(); }
  void set_width(float w);
  void set_min_height(float h);

  // Ids: an explicit salt under this scope, or the next automatic id (stateless widgets only).
  Id make_id(std::string_view salt) const { return id_.with(salt); }
  Id make_id(std::uint64_t salt) const { return id_.with(salt); }
  Id next_auto_id();

  // Space and interaction.
  Rect allocate_space(Vec2 size);  // advances the cursor, no interaction
  Response allocate(Vec2 size, Sense sense);
  Response allocate_with_id(Id id, Vec2 size, Sense sense);
  Response allocate_rect(Rect rect, Sense sense);  // exactly here, and advance past it
  Response interact(Rect rect, Id id, Sense sense);  // no layout
  void advance_cursor_after_rect(Rect rect);
  void add_space(float amount);
  // Grows the used rectangle without moving the cursor, so the next widget may still overlap
  // `rect`.
  void expand_to_include(Rect rect) { min_rect_ = min_rect_.union_with(rect); }

  Painter painter() const;
  void describe(const Response& r, AccessInfo info);

  // Child regions. Each runs `f(Ui&)`; the parent advances past what the child used.
  Ui child(Rect max_rect, Layout layout);
  // Keeps the current layout; useful for style or clip changes that should end with the callback.
  template <class F> auto scope(F&& f) { return with_layout(layout_, std::forward<F>(f)); }
  template <class F> auto with_layout(Layout l, F&& f) {
    Ui c = child(available_rect(), l);
    return finish_child(c, std::forward<F>(f));
  }
  template <class F> auto horizontal(F&& f) {
    // The row starts at the interactive height (18 by default), which gives its centred items a
    // height to centre in.
    Rect r = Rect::from_min_size(cursor_after_spacing(), {available_width(), style_.spacing.interact_size.y});
    Ui c = child(r, Layout::left_to_right());
    return finish_child(c, std::forward<F>(f));
  }
  template <class F> auto push_id(std::string_view salt, F&& f) {
    Ui c = child(available_rect(), layout_);
    c.id_ = id_.with(salt);
    // Automatic ids have a base of their own, so it must follow the new scope; changing `id_`
    // alone would leave it at the one `child` set.
    c.auto_base_ = c.id_.with("auto");
    return finish_child(c, std::forward<F>(f));
  }
  template <class F> auto push_id(Id salt, F&& f) {
    Ui c = child(available_rect(), layout_);
    c.id_ = id_.with(salt);
    c.auto_base_ = c.id_.with("auto");
    return finish_child(c, std::forward<F>(f));
  }
  template <class F> auto child_at(Rect max_rect, Layout l, F&& f) {
    Ui c = child(max_rect, l);
    return finish_child(c, std::forward<F>(f));
  }

  // Reads the child's used rectangle only after `f` has run. A negative width means that nothing
  // was laid out, and the parent then does not move. A void callback needs its own branch because
  // its result cannot be stored; other results are returned by value, even when `f` returns a
  // reference.
  template <class F> auto finish_child(Ui& c, F&& f) {
    if constexpr (std::is_void_v<decltype(f(c))>) {
      f(c);
      if (c.min_rect_.is_positive() || c.min_rect_.width() >= 0) advance_cursor_after_rect(c.min_rect_);
    } else {
      auto r = f(c);
      if (c.min_rect_.width() >= 0) advance_cursor_after_rect(c.min_rect_);
      return r;
    }
  }

 private:
  Vec2 cursor_after_spacing() const;
  Rect place(Vec2 size);

  // Not owned: the context must outlive the region.
  Context* ctx_;
  LayerId layer_;
  Id id_;
  Id access_parent_;
  Rect max_rect_, min_rect_, clip_;
  Vec2 cursor_;
  float line_height_ = 0;
  bool first_item_ = true;
  bool enabled_ = true;
  std::uint64_t auto_counter_ = 0;
  Id auto_base_;
  Style style_;
  Layout layout_;
};

}  // namespace gui
