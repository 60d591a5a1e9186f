// A frame repeats what the window shows only when nothing that reaches its
// pixels differs: the draw list bit for bit, the size and the textures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <gui/harness.hpp>
#include <gui/shown_frame.hpp>
#include <gui/widgets.hpp>

namespace gui {
namespace {

// Each call builds its own harness and returns the draw list of its first step, so two calls share
// no vectors. Equal lists from two calls therefore have to be equal by content.
std::vector<ClippedPrimitive> a_frame() {
  Harness h([](Context& ctx) {
    central_panel(ctx, Color32::hex(0xeeeeee), Margin::same(10), [](Ui& ui) {
      ui.painter().rect({{20, 20}, {120, 60}}, Rounding::same(6), Color32::hex(0x036e78), {1, Color32::black()});
      ui.painter().add(ImageShape{{{200, 20}, {260, 80}}, TextureId{1} << 40});
      label(ui, "Opening wren-assembly-manual.pdf");
    });
  });
  return h.step().primitives;
}

TEST(ShownFrame, OnlyTheSameDrawListSizeAndTexturesRepeatTheShownPicture) {
  const std::vector<ClippedPrimitive> shown = a_frame();
  // The changes below edit the front and the back of the list, so these must be two different
  // draws, and taking one away must still leave one.
  ASSERT_GE(shown.size(), 2u);
  const Vec2 size{800, 600};
  ShownFrame frame;
  EXPECT_FALSE(frame.repeats(shown, size, 7)) << "nothing painted yet";
  frame.painted(shown, size, 7);
  EXPECT_TRUE(frame.repeats(a_frame(), size, 7)) << "the same interface built again";

  using Change = std::function<void(std::vector<ClippedPrimitive>&, Vec2&, std::uint64_t&)>;
  // Each change edits one thing in its own copies. The third argument starts at 7 and stands apart
  // from the draw list: a texture replaced under the same id leaves the list bit for bit equal, so
  // 7 becoming 8 is the sole sign of it.
  const std::vector<std::pair<std::string, Change>> changes = {
      {"a vertex moved by a hundredth of a pixel", [](auto& p, auto&, auto&) { p.back().mesh.vertices[0].pos.x += 0.01f; }},
      {"a colour", [](auto& p, auto&, auto&) { p.front().mesh.vertices.back().color.g ^= 1; }},
      {"a texture coordinate", [](auto& p, auto&, auto&) { p.back().mesh.vertices[1].uv.y += 0.5f; }},
      {"an index", [](auto& p, auto&, auto&) { std::swap(p.front().mesh.indices[0], p.front().mesh.indices[1]); }},
      {"a texture", [](auto& p, auto&, auto&) { p.back().mesh.texture += 1; }},
      {"a clip", [](auto& p, auto&, auto&) { p.front().clip.max.y -= 1; }},
      {"one draw more", [](auto& p, auto&, auto&) { p.push_back(p.front()); }},
      {"one draw fewer", [](auto& p, auto&, auto&) { p.pop_back(); }},
      {"one vertex more", [](auto& p, auto&, auto&) { p.back().mesh.vertices.push_back({}); }},
      {"the window's size", [](auto&, auto& s, auto&) { s.x += 1; }},
      {"a texture replaced under its id", [](auto&, auto&, auto& t) { ++t; }},
  };
  // Fresh copies for each case keep the changes from adding up; otherwise a later case could pass
  // on an earlier difference.
  for (const auto& [what, change] : changes) {
    auto primitives = shown;
    Vec2 s = size;
    std::uint64_t textures = 7;
    change(primitives, s, textures);
    EXPECT_FALSE(frame.repeats(primitives, s, textures)) << what;
  }
  EXPECT_TRUE(frame.repeats(shown, size, 7)) << "the shown frame is kept, not the ones asked about";
  frame.forget();
  EXPECT_FALSE(frame.repeats(shown, size, 7)) << "a window that lost its picture paints again";
}

}  // namespace
}  // namespace gui
