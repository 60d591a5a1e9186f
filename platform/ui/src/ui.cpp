// Layout regions: placing widgets along a direction, wrapping, child regions.
#include <gui/ui.hpp>

namespace gui {

Ui::Ui(Context& ctx, LayerId layer, Id id, Rect max_rect, Rect clip, Style style, Layout layout)
    : ctx_(&ctx), layer_(layer), id_(id), access_parent_(id), max_rect_(max_rect), min_rect_(Rect::nothing()),
      clip_(clip), auto_base_(id.with("auto")), style_(std::move(style)), layout_(layout) {
  // Right-to-left items are placed leftwards from the cursor, so it starts at the right edge.
  cursor_ = layout.dir == Direction::RightToLeft ? Vec2{max_rect.max.x, max_rect.min.y} : max_rect.min;
}

// The gap is added before an item rather than after it, so the first sits flush and no gap trails
// the last. With a vertical spacing of 4, an item ending at y 20 puts the next at 24.
Vec2 Ui::cursor_after_spacing() const {
  if (first_item_) return cursor_;
  switch (layout_.dir) {
    case Direction::TopDown: return {cursor_.x, cursor_.y + style_.spacing.item_spacing.y};
    case Direction::LeftToRight: return {cursor_.x + style_.spacing.item_spacing.x, cursor_.y};
    case Direction::RightToLeft: return {cursor_.x - style_.spacing.item_spacing.x, cursor_.y};
  }
  return cursor_;
}

Rect Ui::available_rect() const {
  Vec2 c = cursor_after_spacing();
  switch (layout_.dir) {
    // The far edge is held at or beyond the cursor, so a region that has overflowed reports zero
    // room instead of a negative size.
    case Direction::TopDown: return {{max_rect_.min.x, c.y}, {max_rect_.max.x, std::max(c.y, max_rect_.max.y)}};
    case Direction::LeftToRight: return {{c.x, c.y}, {std::max(c.x, max_rect_.max.x), std::max(c.y, max_rect_.max.y)}};
    case Direction::RightToLeft: return {{std::min(max_rect_.min.x, c.x), c.y}, {c.x, std::max(c.y, max_rect_.max.y)}};
  }
  return max_rect_;
}

void Ui::set_width(float w) {
  max_rect_.max.x = max_rect_.min.x + w;
  // Once an item is placed the cursor marks its left edge, so it can follow the new right edge
  // only before that.
  if (layout_.dir == Direction::RightToLeft && first_item_) cursor_.x = max_rect_.max.x;
  // A rectangle of no height reserves the width in the used area without claiming any rows.
  min_rect_ = min_rect_.union_with(Rect{max_rect_.min, {max_rect_.max.x, max_rect_.min.y}});
}

void Ui::set_min_height(float h) {
  min_rect_ = min_rect_.union_with(Rect{max_rect_.min, {max_rect_.min.x, max_rect_.min.y + h}});
}

// Ids follow call order: adding or skipping an automatic widget or child shifts the ids of those
// after it.
Id Ui::next_auto_id() { return auto_base_.with(auto_counter_++); }

// Finds the next rectangle without consuming it, except that wrapping already moves the cursor and
// resets the line height. `allocate_space` pairs it with the advance.
Rect Ui::place(Vec2 size) {
  Vec2 c = cursor_after_spacing();
  const float row_h = std::isfinite(max_rect_.height()) && !layout_.wrap ? max_rect_.height()
                                                                          : std::max(line_height_, style_.spacing.interact_size.y);
  Rect r;
  switch (layout_.dir) {
    case Direction::TopDown: {
      float x = layout_.cross == CrossAlign::Center ? max_rect_.center().x - size.x / 2 : max_rect_.min.x;
      r = Rect::from_min_size({x, c.y}, size);
      break;
    }
    case Direction::LeftToRight: {
      // With a right edge at 100, an item 40 wide at x 70 would reach 110, so it starts a new
      // line. The first item never wraps, however wide.
      if (layout_.wrap && !first_item_ && c.x + size.x > max_rect_.max.x) {
        c = {max_rect_.min.x, cursor_.y + std::max(line_height_, style_.spacing.interact_size.y) + style_.spacing.item_spacing.y};
        cursor_ = {max_rect_.min.x, c.y};
        line_height_ = 0;
      }
      float y = layout_.cross == CrossAlign::Center && row_h > size.y ? c.y + (row_h - size.y) / 2 : c.y;
      // A wrapped line's final height is not known yet, so this replaces the centring above and
      // uses the interact height: at 20, an item 12 tall moves down 4 and a taller one stays at
      // the top.
      if (layout_.wrap) y = c.y + std::max(0.0f, (style_.spacing.interact_size.y - size.y) / 2);
      r = Rect::from_min_size({c.x, y}, size);
      break;
    }
    case Direction::RightToLeft: {
      float y = layout_.cross == CrossAlign::Center && row_h > size.y ? c.y + (row_h - size.y) / 2 : c.y;
      r = Rect::from_min_size({c.x - size.x, y}, size);
      break;
    }
  }
  return r;
}

void Ui::advance_cursor_after_rect(Rect r) {
  min_rect_ = min_rect_.union_with(r);
  switch (layout_.dir) {
    case Direction::TopDown: cursor_.y = std::max(cursor_.y, r.max.y); break;
    case Direction::LeftToRight:
      cursor_.x = r.max.x;
      // Measured from the line's top, so an item's centring offset counts towards the height that
      // the next wrap steps over.
      line_height_ = std::max(line_height_, r.max.y - cursor_.y);
      break;
    case Direction::RightToLeft: cursor_.x = r.min.x; break;
  }
  first_item_ = false;
}

// Adds to the normal item spacing, since `first_item_` is untouched, and does not grow the used
// area.
void Ui::add_space(float amount) {
  switch (layout_.dir) {
    case Direction::TopDown: cursor_.y += amount; break;
    case Direction::LeftToRight: cursor_.x += amount; break;
    case Direction::RightToLeft: cursor_.x -= amount; break;
  }
}

Rect Ui::allocate_space(Vec2 size) {
  Rect r = place(size);
  advance_cursor_after_rect(r);
  return r;
}

Response Ui::allocate(Vec2 size, Sense sense) { return allocate_with_id(next_auto_id(), size, sense); }

Response Ui::allocate_with_id(Id id, Vec2 size, Sense sense) {
  Rect r = allocate_space(size);
  return interact(r, id, sense);
}

Response Ui::allocate_rect(Rect rect, Sense sense) {
  // The caller chose the position, so no spacing or wrapping applies; the cursor just continues
  // from this rectangle.
  advance_cursor_after_rect(rect);
  return interact(rect, next_auto_id(), sense);
}

Response Ui::interact(Rect rect, Id id, Sense sense) { return ctx_->interact(layer_, clip_, rect, id, sense, enabled_); }

Painter Ui::painter() const {
  return Painter(ctx_, layer_, clip_, enabled_ ? 1.0f : style_.visuals.disabled_alpha);
}

void Ui::describe(const Response& r, AccessInfo info) {
  info.enabled = info.enabled && enabled_;
  ctx_->describe(r, std::move(info), access_parent_);
}

// The parent's cursor does not move, so the caller must claim the child's space separately.
Ui Ui::child(Rect max_rect, Layout layout) {
  Ui c(*ctx_, layer_, id_, max_rect, clip_, style_, layout);
  c.enabled_ = enabled_;
  c.access_parent_ = access_parent_;
  // The child shares the parent's `id_`, so the constructor's base would repeat between siblings;
  // the counter keeps their automatic ids apart.
  c.auto_base_ = auto_base_.with("child").with(auto_counter_++);
  return c;
}

}  // namespace gui
