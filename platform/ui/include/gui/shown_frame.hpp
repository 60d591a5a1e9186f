#pragma once
// What a window shows: the draw list, size and texture generation of its
// last paint. A frame that would paint the same list at the same size, with
// no texture changed since, shows the same picture again; the window need
// not be painted or presented for it.
#include <gui/shape.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace gui {

class ShownFrame {
 public:
  // Records a paint of `primitives` on a `screen_px` drawing while the
  // textures it draws were at `textures` (the caller's generation of them).
  void painted(std::span<const ClippedPrimitive> primitives, Vec2 screen_px, std::uint64_t textures);
  // The window lost or damaged its picture (exposed, shown again): the next
  // frame paints whatever it holds.
  void forget();
  // Whether painting `primitives` now would draw what the window shows.
  // Equal means bit for bit, so a frame that differs in any way paints.
  [[nodiscard]] bool repeats(std::span<const ClippedPrimitive> primitives, Vec2 screen_px,
                             std::uint64_t textures) const;

 private:
  std::vector<ClippedPrimitive> primitives_;
  Vec2 screen_{};
  std::uint64_t textures_ = 0;
  bool known_ = false;
};

}  // namespace gui
