// Drawings placed in the model, on the EGL surfaceless device: BC7 texels
// decoded on the CPU and blended at the user's transparency, the padding
// never sampled, glass behind a see-through sheet still visible, and the
// limits that refuse an overlay.
#include <gtest/gtest.h>

#include <cmath>

#include "gl_kit.hpp"
#include "harness.hpp"
#include "model/access.hpp"
#include "model/appearance.hpp"
#include "render_world.hpp"
#include "scene_kit.hpp"
#include "vornet-image/blocks.hpp"
#include "vornet-image/sheet_image.hpp"

namespace vornet::render {
namespace {

using test::Harness;

using test::headless_or_skip;

// Renders a sheet with a known checker pattern and compares screen pixels with colours worked out
// on the CPU. The pattern is encoded to BC7 and decoded again, the scene builder hangs it in the
// model, and the render helper returns the picture along with the view-projection matrix that the
// tests use to find a sheet point on screen. Content is 56 texels wide in a 64-texel texture, so
// sampling beyond the content would bring in the padding colour. The last two tests need no GL
// device: one checks the opacity and plane figures, the other an overlay that is refused.
constexpr std::uint32_t kContent = 56, kTexture = 64;

// An 8-pixel checker of orange and teal with a red corner marker at the
// content's upper left; the padding beyond the content is magenta.
std::vector<std::uint8_t> drawing_pixels() {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < kTexture; ++y)
    for (std::uint32_t x = 0; x < kTexture; ++x) {
      std::array<std::uint8_t, 4> c{230, 140, 30, 255};
      // Tested before the other colours, so the padding wins wherever x or y is 56 or more.
      if (x >= kContent || y >= kContent) c = {255, 0, 255, 255};
      else if (x < 8 && y < 8) c = {220, 20, 20, 255};
      else if ((x / 8 + y / 8) % 2 == 1) c = {20, 150, 160, 255};
      rgba.insert(rgba.end(), c.begin(), c.end());
    }
  return rgba;
}

struct Drawing {
  std::shared_ptr<const OverlayImage> image;
  // BC7 is lossy, so the expected colours come from these decoded texels and not from the pixels
  // that were encoded.
  std::vector<std::uint8_t> decoded;  // what the GPU holds, RGBA8 sRGB
};

// Encodes the pattern once and keeps both sides of the comparison: the blocks for the overlay's
// single level and their decoded form for the checks. The EXPECTs do not stop the function, so a
// failed encode or decode is reported before its result is dereferenced.
Drawing bc7_drawing() {
  auto pixels = drawing_pixels();
  auto blocks = image::encode_rgba(pixels, kTexture, kTexture, image::Format::Bc7, image::AlphaMode::Opaque, image::Speed::Fast);
  EXPECT_TRUE(blocks.has_value());
  auto image = std::make_shared<OverlayImage>();
  // Content and texture sizes are set apart, which is how the renderer can tell the 56 used texels
  // from the padding.
  image->content_width = image->content_height = kContent;
  image->texture_width = image->texture_height = kTexture;
  image->kind = 2;
  image->levels.push_back(*blocks);
  auto decoded = image::decode_blocks(image::BlockFormat::Bc7, *blocks, kTexture, kTexture);
  EXPECT_TRUE(decoded.has_value());
  return {image, *decoded};
}

// A vertical sheet in y = 0 from x, z = -2 to 2, seen straight on from -y,
// with an optional half-transparent green pane behind it at y = 1.
std::shared_ptr<ModelScene> sheet_scene(const Drawing& drawing, bool glass) {
  kit::SceneBuilder b;
  // The pane spans x from -3 to 0, so it lies behind the left half of the sheet only. Without
  // glass the model still gets a mesh, a small box far to the side: 40 units from the eye the view
  // reaches about 10.7 units each way, and the box starts at 40.
  if (glass) b.mesh(kit::quad(1, {-3, -3}, {0, 3}), b.material({0, 1, 0, 0.5f}));
  else b.mesh(kit::box({40, 30, 40}, {40.2f, 30.2f, 40.2f}), b.material({0.5f, 0.5f, 0.5f, 1}));
  // A copy of the built scene, so that the overlay can be set on it.
  auto scene = std::make_shared<ModelScene>(*b.build());
  // Corners run lower left, lower right, upper right, upper left as seen from -y, and the plane is
  // y = 0 with its normal along +y.
  scene->overlay = DrawingOverlay{drawing.image, {{{-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2}}}, {0, 1, 0, 0}};
  return scene;
}

// Ten units away with a 30 degree view, the picture reaches about 2.68 units from the centre, so
// the sheet's edges at 2 are in view with background around them.
ModelCamera straight_on() {
  ModelCamera c;
  c.eye = {0, -10, 0};
  c.target = {0, 0, 0};
  c.near_plane = 0.5f;
  c.far_plane = 100;
  c.fov_degrees = 30;
  return c;
}

constexpr std::uint32_t W = 128, H = 128;

// Presents the scene in a harness of its own and returns the picture, or an empty image if none
// could be read, which callers can detect by its width. A vp pointer, when given, receives the
// matrix of the frame shown, for use with project().
gpu::Image render_sheet(const std::shared_ptr<gpu::Device>& device, std::shared_ptr<const ModelScene> scene, std::uint8_t transparency,
                        const std::string& name, std::array<float, 16>* vp = nullptr) {
  Harness h(device, content::PreparationBudget::create());
  BridgeRequest r;
  r.presentation.generation = ++h.generation;
  r.presentation.camera = straight_on();
  r.presentation.scene = scene;
  r.presentation.opening = true;
  // Without lighting the sheet's colours stay those of its texels, so a plain blend with the
  // background predicts them.
  r.presentation.unlit = true;
  r.presentation.drawing_transparency = transparency;
  r.presentation.backdrop = Backdrop::Black;
  r.viewport_width = W;
  r.viewport_height = H;
  // One sample per pixel, so no multisample resolve mixes colours at edges.
  r.samples = 1;
  r.viewport_shown = true;
  EXPECT_TRUE(gl_kit::present(h, r, 120, 0)) << h.report().status.dump();
  for (int i = 0; i < 3; ++i) h.run(1);
  EXPECT_FALSE(h.report().error) << *h.report().error;
  auto* main = model::main_state(h.app.world());
  // The model can be presented without its drawing, so the sheet itself is checked here before
  // pixels are compared.
  EXPECT_TRUE(main != nullptr && main->drawing.shown.has_value()) << "the sheet is built";
  auto image = gl_kit::picture(h, name);
  if (!image) return {};
  if (vp != nullptr) *vp = figures(h.app.world()).view_projection;
  return *image;
}

std::uint8_t to_srgb8(float linear) {
  float c = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255));
}

// Where a point of the sheet lands on screen (rows from the top).
std::pair<int, int> project(const std::array<float, 16>& vp, float x, float z) {
  float c[4];
  // The matrix is stored by columns. The sheet lies in y = 0, so the column at vp[4 + r] adds
  // nothing and is left out.
  for (int r = 0; r < 4; ++r) c[r] = vp[r] * x + vp[8 + r] * z + vp[12 + r];
  // Divides by w and maps -1..1 to pixels, with y turned over because image rows count from the
  // top. A point at the centre of the view lands on pixel 64, 64.
  return {static_cast<int>(std::floor((c[0] / c[3] * 0.5f + 0.5f) * W)), static_cast<int>(std::floor((0.5f - c[1] / c[3] * 0.5f) * H))};
}

TEST(DrawingGl, Bc7SheetMatchesDecodedTexelsBlendedAtTheDefaultOpacity) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  Drawing drawing = bc7_drawing();
  // 45 is the default named in the test, 0 shows the texels alone and 100 the background alone, so
  // the two ends of the blend are checked as well.
  for (std::uint8_t transparency : {std::uint8_t{45}, std::uint8_t{0}, std::uint8_t{100}}) {
    SCOPED_TRACE(static_cast<int>(transparency));
    std::array<float, 16> vp{};
    auto image = render_sheet(device, sheet_scene(drawing, false), transparency, "drawing_" + std::to_string(transparency) + ".png", &vp);
    ASSERT_EQ(image.width, W);
    float opacity = 1 - transparency / 100.0f;
    int checked = 0;
    // The centre of every 8-texel square of the content, where bilinear
    // filtering sees one colour only.
    for (std::uint32_t ty = 4; ty < kContent; ty += 8)
      for (std::uint32_t tx = 4; tx < kContent; tx += 8) {
        float u = static_cast<float>(tx) / kContent, v = static_cast<float>(ty) / kContent;
        // Texture rows run downwards while z runs up, hence 2 - 4v. Texel 4 gives u = 4/56, which
        // is x of about -1.71; dividing by 56 and not 64 stretches just the content over the
        // sheet.
        auto [px, py] = project(vp, -2 + 4 * u, 2 - 4 * v);
        // Rows in the decoded image are 64 texels long, padding included, so the row step is
        // kTexture even though only content texels are read.
        const std::uint8_t* texel = drawing.decoded.data() + (std::size_t{ty} * kTexture + tx) * 4;
        const std::uint8_t* got = test::pixel(image, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
        for (int k = 0; k < 3; ++k) {
          // The blend is done in linear light and converted back afterwards; mixing the sRGB bytes
          // directly would give other values at transparency 45.
          float blended = opacity * model::srgb_to_linear(texel[k] / 255.0f) +
                          (1 - opacity) * model::srgb_to_linear(test::kBackground[static_cast<std::size_t>(k)] / 255.0f);
          EXPECT_NEAR(got[k], to_srgb8(blended), 3) << "texel " << tx << "," << ty << " channel " << k;
        }
        ++checked;
      }
    // Seven squares each way, at texels 4, 12, up to 52.
    EXPECT_EQ(checked, 49);
    // The magenta padding never shows, not even at the sheet's edges.
    int magenta = 0;
    for (std::uint32_t i = 0; i < W * H; ++i) {
      const std::uint8_t* p = image.rgba.data() + i * 4;
      // At transparency 0 a padding texel would show close to 255, 0, 255, well inside these
      // limits, while none of the content colours comes near them.
      magenta += p[0] > 200 && p[1] < 60 && p[2] > 200 ? 1 : 0;
    }
    EXPECT_EQ(magenta, 0);
  }
}

TEST(DrawingGl, GlassBehindASeeThroughSheetStaysVisible) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  Drawing drawing = bc7_drawing();
  std::array<float, 16> vp{};
  auto with = render_sheet(device, sheet_scene(drawing, true), 45, "drawing_glass.png", &vp);
  // The same camera is used for both pictures, so the matrix of the first one locates points in
  // both.
  auto without = render_sheet(device, sheet_scene(drawing, false), 45, "drawing_no_glass.png");
  // The pane covers the sheet's left half (x < 0) from behind.
  auto [lx, ly] = project(vp, -1.25f, 0.25f);
  // Mirrors the left point. They fall on content texels of about 45.5 and 10.5 across and 24.5
  // down, both inside orange squares, so the glass is the difference between the halves.
  auto [rx, ry] = project(vp, 1.25f, 0.25f);
  const std::uint8_t* left = test::pixel(with, static_cast<std::uint32_t>(lx), static_cast<std::uint32_t>(ly));
  const std::uint8_t* left_plain = test::pixel(without, static_cast<std::uint32_t>(lx), static_cast<std::uint32_t>(ly));
  EXPECT_GT(left[1], left_plain[1] + 20) << "green glass shows through the sheet";
  const std::uint8_t* right = test::pixel(with, static_cast<std::uint32_t>(rx), static_cast<std::uint32_t>(ry));
  const std::uint8_t* right_plain = test::pixel(without, static_cast<std::uint32_t>(rx), static_cast<std::uint32_t>(ry));
  EXPECT_NEAR(right[1], right_plain[1], 2) << "no glass behind the right half";
}

TEST(DrawingGl, OpacityAndSamplingPlane) {
  EXPECT_EQ(model::drawing::opacity(0), 1.0f);
  EXPECT_FLOAT_EQ(model::drawing::opacity(45), 0.55f);
  EXPECT_EQ(model::drawing::opacity(100), 0.0f);
  // Values above 100 are held at zero opacity instead of going negative.
  EXPECT_EQ(model::drawing::opacity(255), 0.0f);
  auto image = std::make_shared<OverlayImage>();
  image->content_width = 30;
  image->content_height = 20;
  image->texture_width = 32;
  image->texture_height = 20;
  DrawingOverlay on{image, {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, {0, 1, 0, 0}};
  auto s = model::drawing::sampling(on);
  // Content size first, then texture size; here only the width is padded, from 30 to 32.
  EXPECT_EQ(s.dimensions, (std::array<float, 4>{30, 20, 32, 20}));
  EXPECT_EQ(s.plane, on.plane);
  // Corners a millimetre off the stored plane: the plane moves through corner 0.
  DrawingOverlay off = on;
  // Corner 1 is a millimetre further out than corner 0. The normal stays 0, 1, 0 and only the
  // distance is taken anew, from corner 0 at y = 2, which gives -2.
  off.corners = {{{0, 2, 0}, {1, 2.001f, 0}, {1, 2, 1}, {0, 2, 1}}};
  EXPECT_EQ(model::drawing::sampling(off).plane, (std::array<float, 4>{0, 1, 0, -2}));
}

TEST(DrawingGl, OverlaysBeyondTheDeviceAreRefusedWithoutAnError) {
  Harness h(std::shared_ptr<gpu::Device>(gpu::create_null_device()), content::PreparationBudget::create());
  auto image = std::make_shared<OverlayImage>();
  // The width is what is too large: 20000 by 4 texels is 5000 blocks of 16 bytes, so the data
  // matches the stated size and the refusal is not about a short buffer.
  image->content_width = image->texture_width = 20000;
  image->content_height = image->texture_height = 4;
  image->kind = 2;
  image->levels.push_back(std::vector<std::uint8_t>(std::size_t{5000} * 16));
  kit::SceneBuilder b;
  b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), b.material({1, 0, 0, 1}));
  auto scene = std::make_shared<ModelScene>(*b.build());
  scene->overlay = DrawingOverlay{image, {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, {0, 1, 0, 0}};
  h.present(scene, 64, 48, true);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60))) << "the model opens without its drawing";
  auto* main = model::main_state(h.app.world());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->drawing.refused, model::drawing::kTooLarge);
  EXPECT_FALSE(main->drawing.shown);
  // The reason is kept with the drawing's own state and the report stays free of errors, since the
  // model itself is shown.
  EXPECT_FALSE(h.report().error);
}

}  // namespace
}  // namespace vornet::render
