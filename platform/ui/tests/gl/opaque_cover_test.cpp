// A registered texture marked opaque (the 3D view's picture) covers what the
// draws before it put beneath: the renderer leaves those pixels out and draws
// the picture without blending. For an opaque picture the window must come
// out the same, pixel for pixel, as when everything is drawn and blended.
#include <gui/harness.hpp>
#include <gui/renderer.hpp>
#include <gui/texture_registry.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vornet-gpu/device.hpp"

using namespace gui;

// Named, not anonymous: the tests of this folder are compiled together.
namespace opaque_cover {

constexpr std::uint32_t kWidth = 64, kHeight = 32;

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), c.begin(), c.end());
  return px;
}

// A w x h image whose every texel has its own colour, alpha `alpha`.
std::vector<std::uint8_t> numbered(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {std::uint8_t(20 + 50 * x), std::uint8_t(20 + 30 * y), std::uint8_t(7 * (x + y)), alpha});
  return px;
}

// One quad over `rect` drawing the whole of texture `id` in `tint`, inside `clip`.
ClippedPrimitive quad(TextureId id, Rect rect, Color32 tint = Color32::white(), Rect clip = {{0, 0}, {kWidth, kHeight}}) {
  ClippedPrimitive p;
  p.clip = clip;
  p.mesh.texture = id;
  p.mesh.vertices = {{rect.min, {0, 0}, tint},
                     {{rect.max.x, rect.min.y}, {1, 0}, tint},
                     {rect.max, {1, 1}, tint},
                     {{rect.min.x, rect.max.y}, {0, 1}, tint}};
  p.mesh.indices = {0, 1, 2, 0, 2, 3};
  return p;
}

// What a frame paints: the picture's texture id stands as kPicture.
constexpr TextureId kPicture = ~TextureId{0};
constexpr TextureId kPanel = 91, kOverlay = 92;

class OpaqueCover : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = vornet::gpu::create_headless_device();
    if (!made) GTEST_SKIP() << "no EGL surfaceless GL: " << made.error().display();
    device_ = std::move(*made);
    auto renderer = GlRenderer::create_on(*device_, kWidth, kHeight, false);
    ASSERT_TRUE(renderer) << renderer.error();
    renderer_ = std::move(*renderer);
    renderer_->set_registry(registry_);
    renderer_->set_clear(true);
    renderer_->set_clear_color(Color32::rgb(0, 0, 255));
    renderer_->set_textures(std::vector<TextureDelta>{
        {kPanel, false, 0, 0, 1, 1, TextureFormat::Rgba8, solid(1, 1, {255, 255, 255, 255})},
        {kOverlay, false, 0, 0, 2, 2, TextureFormat::Rgba8, numbered(2, 2, 255)}});
  }

  // The picture: a 4 x 4 device texture registered once as opaque, once not.
  void make_picture(std::uint8_t alpha) {
    const auto texels = numbered(4, 4, alpha);
    vornet::gpu::TextureDesc desc{4, 4, 1, vornet::gpu::TextureFormat::Rgba8Srgb, false, true};
    auto texture = device_->create_texture(desc, std::as_bytes(std::span(texels)));
    ASSERT_TRUE(texture);
    const std::uint32_t name = device_->native_texture(*texture);
    opaque_ = *registry_->add_native({name, 4, 4, TextureFilter::Linear, true});
    plain_ = *registry_->add_native({name, 4, 4, TextureFilter::Linear, false});
  }

  std::vector<std::uint8_t> paint(std::vector<ClippedPrimitive> frame, TextureId picture) {
    for (auto& p : frame)
      if (p.mesh.texture == kPicture) p.mesh.texture = picture;
    renderer_->paint(frame, {kWidth, kHeight});
    return renderer_->read_pixels();
  }

  decltype(vornet::gpu::create_headless_device())::value_type device_;
  std::unique_ptr<GlRenderer> renderer_;
  std::shared_ptr<TextureRegistry> registry_ = std::make_shared<TextureRegistry>();
  TextureId opaque_ = 0, plain_ = 0;
};

// The first pixel where two window images differ, as text; empty when equal.
std::string first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return "sizes differ";
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      if (a[i + c] != b[i + c])
        return "pixel " + std::to_string(i / 4 % kWidth) + "," + std::to_string(i / 4 / kWidth) + " channel " +
               std::to_string(c) + ": " + std::to_string(a[i + c]) + " against " + std::to_string(b[i + c]);
  return {};
}

// Frames a window paints around an opaque picture, each drawn with the
// picture marked opaque and again unmarked: the same pixels either way,
// whether the picture covers part of a draw, all of one, or (tinted
// transparent, clipped, not a rectangle) may not leave anything out.
TEST_F(OpaqueCover, WindowIsTheSameAsWithEverythingBlended) {
  make_picture(255);
  const Color32 grey = Color32::rgb(180, 190, 200), shade{0, 0, 0, 90};
  const Rect all{{0, 0}, {kWidth, kHeight}};
  // A triangle strip that is not one rectangle: two triangles sharing an edge, not a diagonal.
  ClippedPrimitive folded = quad(kPicture, {{8, 4}, {40, 28}});
  folded.mesh.indices = {0, 1, 2, 0, 1, 3};
  struct Case {
    std::string what;
    std::vector<ClippedPrimitive> frame;
  };
  const std::vector<Case> cases = {
      {"a panel under the whole window, the picture at fractional edges, an overlay after it",
       {quad(kPanel, all, grey), quad(kPicture, {{10.3f, 5.7f}, {50.6f, 27.2f}}), quad(kOverlay, {{40, 20}, {60, 30}})}},
      {"a shade wholly under the picture and one across its edge",
       {quad(kPanel, all, grey), quad(kPanel, {{20, 10}, {30, 20}}, shade), quad(kPanel, {{4, 2}, {14, 30}}, shade),
        quad(kPicture, {{12, 0}, {52, 32}})}},
      {"the picture over the whole window, with a draw after it",
       {quad(kPanel, all, grey), quad(kPicture, all), quad(kPanel, {{1, 1}, {9, 9}}, shade)}},
      {"the picture clipped inside its rectangle",
       {quad(kPanel, all, grey), quad(kPicture, {{8, 4}, {56, 28}}, Color32::white(), {{16.5f, 8.5f}, {40.5f, 20.5f}})}},
      {"the picture tinted transparent", {quad(kPanel, all, grey), quad(kPicture, {{8, 4}, {56, 28}}, shade)}},
      {"the picture tinted, not transparent",
       {quad(kPanel, all, grey), quad(kPicture, {{8, 4}, {56, 28}}, Color32::rgb(200, 120, 60))}},
      {"the picture as a folded mesh", {quad(kPanel, all, grey), folded}},
      {"two pictures, the later one over the first",
       {quad(kPanel, all, grey), quad(kPicture, {{4, 4}, {36, 28}}), quad(kPanel, {{30, 2}, {40, 30}}, shade),
        quad(kPicture, {{28, 8}, {60, 24}})}},
  };
  for (const Case& c : cases) {
    const auto covered = paint(c.frame, opaque_);
    const auto blended = paint(c.frame, plain_);
    EXPECT_EQ(first_difference(covered, blended), "") << c.what;
  }
}

// The picture's texels are shown as stored, not blended over what lies
// beneath (nor over the cleared window): an opaque picture whose alpha says
// otherwise still shows its colours whole.
TEST_F(OpaqueCover, PictureIsDrawnAsStored) {
  make_picture(0);
  const auto px = paint({quad(kPanel, {{0, 0}, {kWidth, kHeight}}, Color32::rgb(180, 190, 200)),
                         quad(kPicture, {{0, 0}, {40, 32}}, Color32::white())},
                        opaque_);
  const auto texels = numbered(4, 4, 0);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &px[(std::size_t(y) * kWidth + x) * 4]; };
  // Near the middle of texel (1, 2) (pixels 15, 20 of the 10 x 8 blocks; the
  // linear filter takes a twentieth of a neighbour there). Blended over the
  // panel it would come out near white.
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(at(15, 20)[c], texels[(2 * 4 + 1) * 4 + c], 4) << "channel " << c;
  EXPECT_EQ(at(50, 16)[0], 180) << "the panel beside the picture";
}

}  // namespace opaque_cover
