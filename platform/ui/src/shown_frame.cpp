/*
 * Remembers the last painted frame and answers whether a new one would give the same picture.
 * painted() stores a copy of the primitives with the screen size and the caller's texture number;
 * repeats() compares against that copy, and says no before the first painted() or after forget().
 */
#include <gui/shown_frame.hpp>

#include <algorithm>
#include <cstring>

namespace gui {

namespace {

// Compared as stored bits: every field is plain numbers without padding, and
// two lists whose bits differ anywhere count as different pictures.
static_assert(sizeof(Vertex) == sizeof(float) * 4 + sizeof(Color32));
static_assert(sizeof(Rect) == sizeof(float) * 4);

// The empty test comes first because an empty span may hold a null pointer, which memcmp must not
// be given.
template <class T>
bool same_bits(std::span<const T> a, std::span<const T> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

bool same(const ClippedPrimitive& a, const ClippedPrimitive& b) {
  return a.mesh.texture == b.mesh.texture && same_bits(std::span(&a.clip, 1), std::span(&b.clip, 1)) &&
         same_bits(std::span(a.mesh.indices), std::span(b.mesh.indices)) &&
         same_bits(std::span(a.mesh.vertices), std::span(b.mesh.vertices));
}

}  // namespace

void ShownFrame::painted(std::span<const ClippedPrimitive> primitives, Vec2 screen_px, std::uint64_t textures) {
  primitives_.assign(primitives.begin(), primitives.end());
  screen_ = screen_px;
  textures_ = textures;
  known_ = true;
}

void ShownFrame::forget() {
  known_ = false;
  primitives_.clear();
}

bool ShownFrame::repeats(std::span<const ClippedPrimitive> primitives, Vec2 screen_px, std::uint64_t textures) const {
  // The cheap tests run first, so the meshes are only walked when everything else matches.
  if (!known_ || textures != textures_ || screen_px.x != screen_.x || screen_px.y != screen_.y) return false;
  return std::ranges::equal(primitives, primitives_, same);
}

}  // namespace gui
