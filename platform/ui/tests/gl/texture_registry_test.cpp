// Registered textures: ids, host-image uploads and frees through the renderer,
// handles that forget their id, and a GPU device's sRGB texture drawn by the
// GL renderer on the device's own context.
#include <gui/harness.hpp>
#include <gui/renderer.hpp>
#include <gui/texture_registry.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

#include "vornet-gpu/device.hpp"

using namespace gui;

namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), c.begin(), c.end());
  return px;
}

// One frame painting `shapes` as image shapes over the whole clip.
FrameOutput paint_images(Context& ctx, const std::vector<ImageShape>& shapes) {
  RawInput input;
  input.screen_rect = {{0, 0}, {64, 32}};
  return ctx.run(input, [&](Context& c) {
    Painter p(&c, LayerId{Order::Background, Id::from("images")}, {{0, 0}, {64, 32}});
    for (const auto& s : shapes) p.add(s);
  });
}

}  // namespace

TEST(TextureRegistry, IdsAreFreshAndRefuseEmptyTextures) {
  TextureRegistry r;
  EXPECT_FALSE(r.add_native({0, 4, 4}));
  EXPECT_FALSE(r.add_native({7, 0, 4}));
  EXPECT_FALSE(r.add_image("bad", 2, 2, std::vector<std::uint8_t>(15), TextureFilter::Linear));
  auto a = r.add_native({7, 4, 4});
  auto b = r.add_image("overview", 2, 2, solid(2, 2, {1, 2, 3, 255}), TextureFilter::Nearest);
  ASSERT_TRUE(a && b);
  EXPECT_GE(*a, TextureRegistry::kFirstId);
  EXPECT_NE(*a, *b);
  r.remove(*a);
  auto c = r.add_native({7, 4, 4});
  ASSERT_TRUE(c);
  EXPECT_NE(*c, *a) << "an id is never handed out twice";
  EXPECT_EQ(r.native(*c)->gl_name, 7u);
  EXPECT_FALSE(r.native(*b)) << "a host image has no native name";
  EXPECT_EQ(r.filter(*b), TextureFilter::Nearest);
  EXPECT_EQ(r.name(*b), "overview");
  EXPECT_FALSE(r.update_image(*c, 2, 2, solid(2, 2, {0, 0, 0, 0}))) << "native textures take no pixels";
}

TEST(TextureRegistry, EveryChangeOfWhatAnIdShowsMovesTheGeneration) {
  TextureRegistry r;
  std::uint64_t seen = r.generation();
  auto moved = [&] {
    const bool changed = r.generation() != seen;
    seen = r.generation();
    return changed;
  };
  auto tile = r.add_native({7, 4, 4});
  EXPECT_TRUE(moved()) << "a native texture registered";
  auto overview = r.add_image("overview", 2, 2, solid(2, 2, {1, 2, 3, 255}), TextureFilter::Linear);
  EXPECT_TRUE(moved()) << "a host image registered";
  ASSERT_TRUE(tile && overview);
  (void)r.take_pending();
  EXPECT_TRUE(r.native(*tile) && r.contains(*overview) && r.size() == 2);
  EXPECT_FALSE(moved()) << "reading changes nothing";
  ASSERT_TRUE(r.update_image(*overview, 1, 1, solid(1, 1, {9, 9, 9, 255})));
  EXPECT_TRUE(moved()) << "a host image's pixels replaced";
  EXPECT_FALSE(r.update_image(*tile, 1, 1, solid(1, 1, {9, 9, 9, 255})));
  EXPECT_FALSE(moved()) << "a refused update";
  r.remove(*tile);
  EXPECT_TRUE(moved()) << "a native texture forgotten";
  r.remove(*tile);
  EXPECT_FALSE(moved()) << "an unknown id";
}

TEST(TextureRegistry, HostImagesReachTheRendererAndLeaveIt) {
  auto registry = std::make_shared<TextureRegistry>();
  NullRenderer renderer;
  renderer.set_registry(registry);
  Context ctx(shared_fonts());

  auto id = registry->add_image("overview", 2, 1, solid(2, 1, {9, 8, 7, 255}), TextureFilter::Linear);
  ASSERT_TRUE(id);
  renderer.render(paint_images(ctx, {ImageShape{{{0, 0}, {10, 10}}, *id}}));
  EXPECT_EQ(renderer.error(), "");
  ASSERT_TRUE(renderer.textures().contains(*id));
  EXPECT_EQ(renderer.textures().at(*id).pixels[0], 9);

  ASSERT_TRUE(registry->update_image(*id, 1, 1, solid(1, 1, {5, 5, 5, 255})));
  renderer.render(paint_images(ctx, {}));
  EXPECT_EQ(renderer.textures().at(*id).width, 1u);

  registry->remove(*id);
  renderer.render(paint_images(ctx, {}));
  EXPECT_FALSE(renderer.textures().contains(*id));

  // An image forgotten before any frame never reaches the renderer.
  auto gone = registry->add_image("x", 1, 1, solid(1, 1, {1, 1, 1, 1}), TextureFilter::Linear);
  registry->remove(*gone);
  renderer.render(paint_images(ctx, {}));
  EXPECT_FALSE(renderer.textures().contains(*gone));
}

TEST(TextureRegistry, NullRendererAcceptsNativeIdsOnlyWhileRegistered) {
  auto registry = std::make_shared<TextureRegistry>();
  NullRenderer renderer;
  renderer.set_registry(registry);
  Context ctx(shared_fonts());
  auto id = registry->add_native({5, 8, 8});
  renderer.render(paint_images(ctx, {ImageShape{{{0, 0}, {8, 8}}, *id}}));
  EXPECT_EQ(renderer.error(), "");
  registry->remove(*id);
  renderer.render(paint_images(ctx, {ImageShape{{{0, 0}, {8, 8}}, *id}}));
  EXPECT_NE(renderer.error(), "");
}

TEST(TextureRegistry, HandleForgetsWithItsLastCopy) {
  auto registry = std::make_shared<TextureRegistry>();
  auto id = *registry->add_native({3, 1, 1});
  {
    RegisteredTexture a(registry, id);
    RegisteredTexture b = a;
    EXPECT_EQ(b.id(), id);
    a = RegisteredTexture();
    EXPECT_TRUE(registry->contains(id));
  }
  EXPECT_FALSE(registry->contains(id));
  EXPECT_EQ(registry->size(), 0u);
}

// A headless GPU device's context with a 64x32 interface renderer on it that
// draws registered textures.
class TextureRegistryGl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = vornet::gpu::create_headless_device();
    if (!made) GTEST_SKIP() << "no EGL surfaceless GL: " << made.error().display();
    device_ = std::move(*made);
    auto renderer = GlRenderer::create_on(*device_, 64, 32, false);
    ASSERT_TRUE(renderer) << renderer.error();
    renderer_ = std::move(*renderer);
    renderer_->set_registry(registry_);
  }

  decltype(vornet::gpu::create_headless_device())::value_type device_;
  std::unique_ptr<GlRenderer> renderer_;
  std::shared_ptr<TextureRegistry> registry_ = std::make_shared<TextureRegistry>();
};

// The device makes an sRGB texture; the interface draws it by its GL name on
// the same context and gets the stored bytes back (no sRGB decoding), next to
// a nearest-filtered host image.
TEST_F(TextureRegistryGl, DrawsDeviceTexturesAsStored) {
  auto* device = &device_;
  auto& registry = registry_;
  auto* renderer = &renderer_;

  const std::array<std::uint8_t, 4> texel{200, 60, 20, 255};
  auto pixels = solid(4, 4, texel);
  vornet::gpu::TextureDesc desc{4, 4, 1, vornet::gpu::TextureFormat::Rgba8Srgb, false, true};
  auto texture = (*device)->create_texture(desc, std::as_bytes(std::span(pixels)));
  ASSERT_TRUE(texture);
  const std::uint32_t name = (*device)->native_texture(*texture);
  ASSERT_NE(name, 0u);
  EXPECT_EQ((*device)->native_texture(vornet::gpu::TextureHandle{}), 0u);
  auto native = registry->add_native({name, 4, 4});
  // A 2x1 checker magnified with nearest filtering keeps hard halves.
  std::vector<std::uint8_t> checker = {255, 255, 255, 255, 0, 0, 0, 255};
  auto host = registry->add_image("magnifier", 2, 1, checker, TextureFilter::Nearest);
  ASSERT_TRUE(native && host);

  Context ctx(shared_fonts());
  (*renderer)->render(paint_images(ctx, {ImageShape{{{0, 0}, {32, 32}}, *native},
                                         ImageShape{{{32, 0}, {64, 32}}, *host}}));
  auto px = (*renderer)->read_pixels();
  auto at = [&](int x, int y) { return &px[(std::size_t(y) * 64 + std::size_t(x)) * 4]; };
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(16, 16)[c], texel[std::size_t(c)], 1) << "channel " << c;
  EXPECT_EQ(at(40, 16)[0], 255);
  EXPECT_EQ(at(46, 16)[0], 255) << "nearest keeps the left half white up to the middle";
  EXPECT_EQ(at(49, 16)[0], 0);

  // The device still draws after the interface painted on its context.
  auto frame = (*device)->begin_frame();
  EXPECT_NE(frame.submit(), 0u);
  (*device)->destroy(*texture);
  EXPECT_EQ((*device)->native_texture(*texture), 0u);
}

// The interface's own textures draw their stored bytes: a mid-grey host image
// comes back as it went up (no sRGB decoding on the way), and white text over
// blue covers all four channels alike, so a glyph's partly covered pixels mix
// white and blue (red equals green) and its fully covered ones are white.
TEST_F(TextureRegistryGl, OwnTexturesAndTextDrawAsStored) {
  auto& registry = registry_;
  auto* renderer = &renderer_;
  (*renderer)->set_clear(true);
  (*renderer)->set_clear_color(Color32::rgb(0, 0, 255));
  auto grey = registry->add_image("grey", 2, 2, solid(2, 2, {100, 100, 100, 255}), TextureFilter::Linear);
  ASSERT_TRUE(grey);

  Context ctx(shared_fonts());
  RawInput input;
  input.screen_rect = {{0, 0}, {64, 32}};
  (*renderer)->render(ctx.run(input, [&](Context& c) {
    Painter p(&c, LayerId{Order::Background, Id::from("own")}, {{0, 0}, {64, 32}});
    p.add(ImageShape{{{0, 0}, {16, 32}}, *grey});
    p.text({18, 2}, Align2::LeftTop, "MW", FontId{26}, Color32::white());
  }));
  auto px = (*renderer)->read_pixels();
  auto at = [&](int x, int y) { return &px[(std::size_t(y) * 64 + std::size_t(x)) * 4]; };
  for (int c = 0; c < 3; ++c) EXPECT_EQ(at(8, 16)[c], 100) << "channel " << c;
  int covered = 0, partial = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 16; x < 64; ++x) {
      const auto* p = at(x, y);
      EXPECT_NEAR(p[0], p[1], 1) << "at " << x << "," << y;
      EXPECT_EQ(p[2], 255) << "at " << x << "," << y;
      if (p[0] >= 254) ++covered;
      else if (p[0] > 0) ++partial;
    }
  EXPECT_GT(covered, 10) << "the glyphs have fully covered pixels";
  EXPECT_GT(partial, 10) << "and edges that mix with the background";
}

namespace {

// A w x h image whose every texel has its own colour.
std::vector<std::uint8_t> numbered(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {std::uint8_t(20 + 50 * x), std::uint8_t(20 + 30 * y), std::uint8_t(7 * (x + y)), 255});
  return px;
}

// One quad over `rect` drawing the whole of texture `id`.
ClippedPrimitive quad(TextureId id, Rect rect) {
  ClippedPrimitive p;
  p.clip = {{0, 0}, {64, 32}};
  p.mesh.texture = id;
  const Color32 white = Color32::white();
  p.mesh.vertices = {{rect.min, {0, 0}, white},
                     {{rect.max.x, rect.min.y}, {1, 0}, white},
                     {rect.max, {1, 1}, white},
                     {{rect.min.x, rect.max.y}, {0, 1}, white}};
  p.mesh.indices = {0, 1, 2, 0, 2, 3};
  return p;
}

}  // namespace

// Whether or not a side is a power of two, an image of the interface's own
// draws texel for texel where it is magnified (each texel a 5 x 5 block,
// nearest or linear at the blocks' middles) and its edges hold their own
// texels when linearly filtered (nothing beyond them bleeds in).
TEST_F(TextureRegistryGl, OwnTexturesDrawTheSameWhateverTheirSides) {
  struct Size { std::uint32_t w, h; };
  for (const Size size : {Size{4, 4}, Size{4, 3}, Size{3, 4}, Size{3, 3}, Size{1, 2}, Size{2, 1}, Size{8, 6}}) {
    for (const TextureFilter filter : {TextureFilter::Nearest, TextureFilter::Linear}) {
      const auto texels = numbered(size.w, size.h);
      auto id = registry_->add_image("numbered", size.w, size.h, texels, filter);
      ASSERT_TRUE(id);
      Context ctx(shared_fonts());
      const Rect rect{{0, 0}, {float(size.w * 5), float(size.h * 5)}};
      renderer_->render(paint_images(ctx, {ImageShape{rect, *id}}));
      const auto px = renderer_->read_pixels();
      auto at = [&](std::uint32_t x, std::uint32_t y) { return &px[(std::size_t(y) * 64 + x) * 4]; };
      auto texel = [&](std::uint32_t x, std::uint32_t y) { return &texels[(std::size_t(y) * size.w + x) * 4]; };
      const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) +
                               (filter == TextureFilter::Nearest ? " nearest" : " linear");
      for (std::uint32_t y = 0; y < size.h; ++y)
        for (std::uint32_t x = 0; x < size.w; ++x)
          for (int c = 0; c < 3; ++c) {
            // Linear filtering at a block's middle is the texel itself.
            EXPECT_NEAR(at(x * 5 + 2, y * 5 + 2)[c], texel(x, y)[c], 1) << what << " texel " << x << "," << y;
          }
      // The drawn rectangle's corners: the corner texels, whole.
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(at(0, 0)[c], texel(0, 0)[c], 1) << what;
        EXPECT_NEAR(at(size.w * 5 - 1, 0)[c], texel(size.w - 1, 0)[c], 1) << what;
        EXPECT_NEAR(at(0, size.h * 5 - 1)[c], texel(0, size.h - 1)[c], 1) << what;
        EXPECT_NEAR(at(size.w * 5 - 1, size.h * 5 - 1)[c], texel(size.w - 1, size.h - 1)[c], 1) << what;
      }
      registry_->remove(*id);
    }
  }
}

// A change of part of a texture whose side is a power of two, along its last
// column and row, shows at the drawn edges as it does inside.
TEST_F(TextureRegistryGl, PartialUpdatesReachTheEdgesOfEveryTexture) {
  constexpr TextureId kId = 77;
  const auto texels = numbered(4, 4);
  renderer_->set_textures(std::vector<TextureDelta>{{kId, false, 0, 0, 4, 4, TextureFormat::Rgba8, texels}});
  // The bottom-right 2 x 2 texels become one colour.
  const std::array<std::uint8_t, 4> mark{250, 10, 130, 255};
  renderer_->set_textures(std::vector<TextureDelta>{{kId, true, 2, 2, 2, 2, TextureFormat::Rgba8, solid(2, 2, mark)}});
  renderer_->set_clear(true);
  const std::vector<ClippedPrimitive> painted{quad(kId, {{0, 0}, {16, 16}})};
  renderer_->paint(painted, {64, 32});
  const auto px = renderer_->read_pixels();
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &px[(std::size_t(y) * 64 + x) * 4]; };
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(at(15, 15)[c], mark[std::size_t(c)], 1) << "the bottom-right corner";
    EXPECT_NEAR(at(10, 10)[c], mark[std::size_t(c)], 1) << "inside the change";
    EXPECT_NEAR(at(1, 1)[c], texels[std::size_t(c)], 1) << "the unchanged top-left texel";
  }
}

// Pixels that fall short of the texture (or of the rectangle) they are given
// for are refused whole, never read past their end: the texture is not drawn
// and a short update leaves a drawn texture as it was.
TEST_F(TextureRegistryGl, ShortPixelsAreRefusedNotReadPastTheirEnd) {
  constexpr TextureId kShort = 78, kWhole = 79;
  const std::array<std::uint8_t, 4> texel{20, 200, 60, 255};
  auto cut = solid(4, 4, texel);
  cut.resize(cut.size() - 5);
  renderer_->set_textures(std::vector<TextureDelta>{{kShort, false, 0, 0, 4, 4, TextureFormat::Rgba8, cut},
                                                    {kWhole, false, 0, 0, 4, 4, TextureFormat::Rgba8, solid(4, 4, texel)}});
  renderer_->set_textures(std::vector<TextureDelta>{{kWhole, true, 0, 0, 2, 2, TextureFormat::Rgba8, std::vector<std::uint8_t>(15, 0)}});
  renderer_->set_clear(true);
  renderer_->set_clear_color(Color32::rgb(0, 0, 255));
  const std::vector<ClippedPrimitive> painted{quad(kShort, {{0, 0}, {16, 16}}), quad(kWhole, {{20, 0}, {36, 16}})};
  renderer_->paint(painted, {64, 32});
  const auto px = renderer_->read_pixels();
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &px[(std::size_t(y) * 64 + x) * 4]; };
  EXPECT_EQ(at(8, 8)[2], 255) << "the short texture is not drawn: the clear shows";
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(21, 1)[c], texel[std::size_t(c)], 1) << "the short update changed nothing";
}
