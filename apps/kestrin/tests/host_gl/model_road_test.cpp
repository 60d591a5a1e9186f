// The 3D view's road as the window takes it: a file opened through the
// application with the session's own model reader, its resident model
// prepared into the scene, the host's bridge to the renderer, and a frame
// drawn on a headless GL device and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "harness.hpp"
#include "host/scene_bridge.hpp"
#include "kit/model_kit.hpp"
#include "kit/textured_model_book.hpp"
#include "kit/app/model_fixture.hpp"
#include "still_kit.hpp"
#include "vornet-render/still/options.hpp"
#include "vornet-render/host.hpp"
#include "vornet-skp/build/placements.hpp"
#include "vornet-view/scene/prepare.hpp"

namespace model_road_test {

using namespace app_test;
namespace rt = vornet::render::test;
using vornet::render::ModelCamera;

constexpr std::uint32_t kW = 320, kH = 240;

std::shared_ptr<vornet::gpu::Device> device_or_null() { return rt::headless_or_skip(); }

// The block formats of the device, as a device that samples them natively
// takes them: a software rasterizer's model textures are plain pixels, and
// these roads follow the blocks and the pages they share.
content::textures::ModelTextureCapabilities caps_of(const vornet::gpu::Device& device) {
  auto caps = device.caps();
  caps.software = false;
  const auto t = vornet::render::model_texture_capabilities(caps);
  return {t.bc, t.etc2, t.format};
}

application::State state_for(const vornet::gpu::Device& device) {
  const auto caps = caps_of(device);
  application::State state{reader::Reader(reader::session_models(caps))};
  state.reader.set_model_options(caps);
  return state;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A drawn frame and the camera's view-projection to find world points in it.
struct Frame {
  vornet::gpu::Image image;
  std::array<float, 16> vp{};

  // The pixel where the world point (renderer frame, z up) lands.
  [[nodiscard]] std::optional<std::array<std::uint32_t, 2>> at(float x, float y, float z) const {
    const float cx = vp[0] * x + vp[4] * y + vp[8] * z + vp[12];
    const float cy = vp[1] * x + vp[5] * y + vp[9] * z + vp[13];
    const float cw = vp[3] * x + vp[7] * y + vp[11] * z + vp[15];
    if (cw <= 0) return std::nullopt;
    const auto px = static_cast<std::int64_t>((cx / cw * 0.5f + 0.5f) * static_cast<float>(image.width));
    const auto py = static_cast<std::int64_t>((0.5f - cy / cw * 0.5f) * static_cast<float>(image.height));
    if (px < 0 || py < 0 || px >= image.width || py >= image.height) return std::nullopt;
    return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)};
  }
  [[nodiscard]] std::array<int, 3> colour(float x, float y, float z) const {
    const auto p = at(x, y, z);
    if (!p) {
      ADD_FAILURE() << "(" << x << ", " << y << ", " << z << ") is outside the frame";
      return {0, 0, 0};
    }
    const std::uint8_t* c = rt::pixel(image, (*p)[0], (*p)[1]);
    return {c[0], c[1], c[2]};
  }
};

// Draws the scene with the renderer as the window installs it.
struct Drawn {
  std::optional<Frame> frame;
  std::shared_ptr<const vornet::render::ModelScene> scene;
};

Drawn draw(const std::shared_ptr<vornet::gpu::Device>& device, std::shared_ptr<const vornet::render::ModelScene> scene,
           const ModelCamera& camera, bool unlit, float azimuth = 240, float altitude = 35,
           const std::string& name = {}, std::uint32_t samples = 1) {
  Drawn out;
  out.scene = scene;
  rt::Harness h(device, content::PreparationBudget::with_limits(1ull << 30, 1ull << 30, false));
  h.present(std::move(scene), kW, kH, unlit, camera, {}, samples);
  h.bridge().presentation.sun_azimuth = azimuth;
  h.bridge().presentation.sun_elevation = altitude;
  const auto outcome = h.run(240);
  if (!std::holds_alternative<vornet::render::Presented>(outcome)) {
    ADD_FAILURE() << "the model was not presented";
    return out;
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.app.step().has_value());
  auto image = vornet::render::capture_model(h.app.world());
  if (!image) {
    ADD_FAILURE() << "no picture";
    return out;
  }
  if (!name.empty()) rt::save_png(*image, name);
  out.frame = Frame{std::move(*image), vornet::render::figures(h.app.world()).view_projection};
  return out;
}

// Opens the file as the window does and answers the renderer's scene of the
// shown model.
std::shared_ptr<const vornet::render::ModelScene> open_model(application::Application& app,
                                                             vornet::host::SceneBridge& scenes,
                                                             std::vector<std::uint8_t> bytes, const std::string& name) {
  app.dispatch(cmd::BeginOpen{opener(std::move(bytes)), name});
  if (!settle(app, std::chrono::seconds(120))) return nullptr;
  if (!app.state().model_view) {
    const auto model = row_of(app, reader::Row::Kind::Model);
    if (!model) return nullptr;
    app.dispatch(cmd::SelectEntry{*model});
    app.dispatch(cmd::ActivateEntry{});
    if (!settle(app, std::chrono::seconds(120))) return nullptr;
  }
  if (!app.state().model_view) return nullptr;
  return scenes.scene(app.model_presentation().scene);
}

ModelCamera above(float x, float y, float height) {
  ModelCamera c;
  c.eye = {x, y - 0.01f * height, height};
  c.target = {x, y, 0};
  c.fov_degrees = 45;
  c.near_plane = 0.05f * height;
  c.far_plane = 4 * height;
  return c;
}

bool near(const std::array<int, 3>& c, const std::array<std::uint8_t, 3>& want, int tolerance) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(c[k] - want[k]) > tolerance) return false;
  return true;
}

// A still of the scene seen from `camera` under a sun 60 degrees high, traced
// as the still traces it, and the colour where a world point shows in it.
struct Still {
  vornet::render::still::View view;
  std::shared_ptr<vornet::render::still::Accumulation> acc;

  [[nodiscard]] std::array<float, 3> at(float x, float y, float z) const {
    const std::array<float, 3> d{x - view.eye[0], y - view.eye[1], z - view.eye[2]};
    auto dot = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
      return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const float f = dot(d, view.forward);
    const float sx = dot(d, view.right) / (dot(view.right, view.right) * f);
    const float sy = dot(d, view.up) / (dot(view.up, view.up) * f);
    return vornet::render::still_kit::colour_at(*acc, static_cast<std::uint32_t>((sx * 0.5f + 0.5f) * kW),
                                                static_cast<std::uint32_t>((0.5f - sy * 0.5f) * kH));
  }
};

std::optional<Still> trace_still(const std::shared_ptr<const vornet::render::ModelScene>& scene, const ModelCamera& camera,
                                std::optional<float> sun_azimuth = std::nullopt) {
  auto traced = vornet::render::still_kit::build(scene);
  if (!traced) return std::nullopt;
  auto bridge = vornet::render::still_kit::bridge_for(scene, camera, kW, kH);
  bridge.presentation.backdrop = vornet::render::Backdrop::Black;
  bridge.presentation.sun_elevation = 60;
  if (sun_azimuth) bridge.presentation.sun_azimuth = *sun_azimuth;
  vornet::render::still::Options o;
  o.width = kW;
  o.height = kH;
  o.samples = 4;
  o.max_bounces = 1;
  o.denoise = false;
  Still out{vornet::render::still::view_from_model(bridge, o, 1),
            std::make_shared<vornet::render::still::Accumulation>(kW, kH, false)};
  vornet::render::still_kit::trace_all(*traced, out.view, *out.acc, 4);
  return out;
}

// A two-colour texture on a square: the frame shows each colour where the
// square's texture coordinates put it, through the whole road the window
// takes from opening the book to the drawn frame.
TEST(ModelRoad, ATexturedBookShowsBothColoursWhereItsUvsPutThem) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, kit::textured::two_colour_book(), "textured.bimx");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  ASSERT_TRUE(scene->appearance);
  ASSERT_EQ(scene->appearance->textures.size(), 1u);
  ASSERT_TRUE(scene->resident_textures) << "the prepared textures reach the renderer";
  // The scene is centred on the model: the square spans -2 .. 2 in x and y.
  const float h = kit::textured::kSide / 2;
  for (const bool unlit : {true, false}) {
    auto drawn = draw(device, scene, above(0, 0, 9), unlit, 240, 60, unlit ? "road_textured_unlit.png" : "road_textured.png");
    ASSERT_TRUE(drawn.frame);
    for (const float y : {-0.6f * h, 0.0f, 0.6f * h}) {
      const auto left = drawn.frame->colour(-0.5f * h, y, 0);
      const auto right = drawn.frame->colour(0.5f * h, y, 0);
      if (unlit) {
        EXPECT_TRUE(near(left, kit::textured::kLeft, 6)) << left[0] << " " << left[1] << " " << left[2];
        EXPECT_TRUE(near(right, kit::textured::kRight, 6)) << right[0] << " " << right[1] << " " << right[2];
      } else {
        EXPECT_GT(left[0], left[2] + 60) << "lit left half is red";
        EXPECT_GT(right[2], right[0] + 60) << "lit right half is blue";
      }
    }
  }
}

// The window registers the model's picture for its interface before the frame
// draws the model and paints it after: when the view's size changes (the
// automatic render scale steps while the camera moves) the picture it
// registered still holds the last drawn model, not a deleted image.
TEST(ModelRoad, APictureRegisteredBeforeAResizeStillHoldsTheModel) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, kit::textured::two_colour_book(), "textured.bimx");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  rt::Harness h(device, content::PreparationBudget::with_limits(1ull << 30, 1ull << 30, false));
  h.present(scene, kW, kH, true, above(0, 0, 9));
  ASSERT_TRUE(std::holds_alternative<vornet::render::Presented>(h.run(240)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.app.step().has_value());
  const auto registered = vornet::render::model_image(h.app.world());
  ASSERT_TRUE(registered);
  // The next frame asks for the same view at half the size, as the window does.
  vornet::render::BridgeRequest smaller;
  smaller.presentation = h.bridge().presentation;
  smaller.presentation.opening = false;
  smaller.viewport_width = kW / 2;
  smaller.viewport_height = kH / 2;
  smaller.samples = 1;
  smaller.viewport_shown = true;
  h.bridge().request(std::move(smaller));
  // The frame that draws the smaller picture: until then the registered one is current.
  std::optional<vornet::gpu::TextureHandle> now = registered;
  for (int i = 0; i < 240 && now == registered; ++i) {
    ASSERT_TRUE(h.app.step().has_value());
    now = vornet::render::model_image(h.app.world());
  }
  ASSERT_TRUE(now);
  ASSERT_NE(*now, *registered) << "the smaller view draws into a new picture";
  auto pixels = device->read_texture(*registered, 0);
  ASSERT_TRUE(pixels) << "the registered picture was deleted under the interface";
  ASSERT_EQ(pixels->size(), std::size_t(kW) * kH * 4);
  std::size_t left = 0;
  for (std::size_t i = 0; i + 3 < pixels->size(); i += 4) {
    const std::array<int, 3> c{int((*pixels)[i]), int((*pixels)[i + 1]), int((*pixels)[i + 2])};
    if (near(c, kit::textured::kLeft, 6)) ++left;
  }
  EXPECT_GT(left, std::size_t(kW) * kH / 20) << "the registered picture shows the drawn square";
}

// The still of the same book: the tracer samples the textures that reached
// the renderer, so both colours stand where the frame shows them.
TEST(ModelRoad, TheStillOfATexturedBookShowsBothColours) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, kit::textured::two_colour_book(), "textured.bimx");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  const auto still = trace_still(scene, above(0, 0, 9));
  ASSERT_TRUE(still);
  auto colour_at = [&](float x, float y) { return still->at(x, y, 0); };
  const float h = kit::textured::kSide / 2;
  for (const float y : {-0.6f * h, 0.0f, 0.6f * h}) {
    const auto left = colour_at(-0.5f * h, y), right = colour_at(0.5f * h, y);
    EXPECT_GT(left[0], 3 * left[2]) << "left half red: " << left[0] << " " << left[1] << " " << left[2];
    EXPECT_GT(right[2], 3 * right[0]) << "right half blue: " << right[0] << " " << right[1] << " " << right[2];
  }
}

// Three textures of one atlas page, one of them a cut-out, opened as the
// window opens a book: each square shows only its own rectangle of the page,
// and the cut-out's transparent half is a hole that shows the ground below
// and lets the sun through to it.
TEST(ModelRoad, TexturesSharingAnAtlasPageDrawTheirOwnRectanglesAndCutOutsLeaveHoles) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, kit::textured::atlas_book(), "atlas.bimx");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  ASSERT_TRUE(scene->appearance);
  ASSERT_TRUE(scene->resident_textures);
  const auto& plan = *scene->resident_textures;
  ASSERT_EQ(plan.entries.size(), 3u);
  ASSERT_EQ(plan.pages.size(), 1u) << "the three textures share one page";
  for (const auto& entry : plan.entries) EXPECT_EQ(entry.page, 0u);
  // Model coordinates (metres, from the model's corner) to the scene's.
  const auto& b = scene->bounds;
  auto at = [&](float x, float y, float z) {
    return std::array<float, 3>{x + float(b.min[0]), y + float(b.min[1]), z + float(b.min[2])};
  };
  const float top = kit::textured::kCutOutHeight;
  auto colour = [&](const Frame& f, float x, float y, float z) {
    const auto p = at(x, y, z);
    return f.colour(p[0], p[1], p[2]);
  };
  auto show = [](const std::array<int, 3>& c) { return fmt::format("({}, {}, {})", c[0], c[1], c[2]); };
  {
    auto drawn = draw(device, scene, above(0, 0, 16), true, 240, 60, "road_atlas_unlit.png");
    ASSERT_TRUE(drawn.frame);
    for (const float y : {0.4f, 2.0f, 3.6f})
      for (const float t : {0.1f, 0.5f, 0.9f}) {
        const auto a = colour(*drawn.frame, 4 * t, y, 0), bb = colour(*drawn.frame, 5 + 4 * t, y, 0);
        EXPECT_TRUE(near(a, kit::textured::kLeft, 8)) << "square A at u " << t << ": " << show(a);
        EXPECT_TRUE(near(bb, kit::textured::kRight, 8)) << "square B at u " << t << ": " << show(bb);
      }
    for (const float y : {5.6f, 7.0f, 8.4f}) {
      const auto kept = colour(*drawn.frame, 3, y, top), hole = colour(*drawn.frame, 5, y, top);
      EXPECT_TRUE(near(kept, kit::textured::kCutOut, 8)) << "the cut-out's opaque half: " << show(kept);
      EXPECT_TRUE(near(hole, kit::textured::kGround, 12)) << "the ground through the hole: " << show(hole);
    }
  }
  // A low sun in the west casts the opaque half's shadow east, onto the
  // ground seen through the hole; the hole's own shadow is no shadow.
  // (The renderer counts azimuths from east towards north: west is 180.)
  auto drawn = draw(device, scene, above(0, 0, 16), false, 180, 20, "road_atlas_lit.png");
  ASSERT_TRUE(drawn.frame);
  for (const float y : {6.0f, 7.0f, 8.0f}) {
    const auto open = colour(*drawn.frame, 8.6f, y, 0);
    const auto under_hole = colour(*drawn.frame, 6.8f, y, 0);
    const auto shaded = colour(*drawn.frame, 4.6f, y, 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(under_hole[k], open[k], 6) << "where the hole casts: " << show(under_hole) << " vs " << show(open);
    EXPECT_LT(shaded[0] + shaded[1] + shaded[2] + 60, open[0] + open[1] + open[2])
        << "the opaque half's shadow through the hole: " << show(shaded) << " vs " << show(open);
  }
}

// The still of the same book reads each texture from its own rectangle too,
// and sees the ground through the cut-out's transparent half.
TEST(ModelRoad, TheStillOfAnAtlasBookReadsEachRectangleAndSeesThroughTheCutOut) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, kit::textured::atlas_book(), "atlas.bimx");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  const auto still = trace_still(scene, above(0, 0, 16));
  ASSERT_TRUE(still);
  const auto& b = scene->bounds;
  auto at = [&](float x, float y) { return still->at(x + float(b.min[0]), y + float(b.min[1]), float(b.min[2])); };
  auto show = [](const std::array<float, 3>& c) { return fmt::format("({:.3f}, {:.3f}, {:.3f})", c[0], c[1], c[2]); };
  for (const float y : {1.0f, 2.0f, 3.0f}) {
    const auto a = at(1, y), bb = at(8, y);
    EXPECT_GT(a[0], 3 * a[2]) << "square A red: " << show(a);
    EXPECT_GT(bb[2], 3 * bb[0]) << "square B blue: " << show(bb);
  }
  for (const float y : {6.0f, 7.0f, 8.0f}) {
    const auto kept = at(3, y), hole = at(5, y);
    EXPECT_GT(kept[1], 2 * kept[0]) << "the cut-out's opaque half is green: " << show(kept);
    EXPECT_LT(std::abs(hole[1] - hole[0]), 0.2f * hole[0]) << "the grey ground through the hole: " << show(hole);
  }
}

// The cut-out's edge seen close up in a multisampled frame, as the window
// draws: its texels are half a metre wide, yet the samples a pixel covers
// follow the edge within a pixel or two, where the texture's filtered alpha
// alone would fade over the width of a texel. Alike for a cut-out read from
// its rectangle of a shared page and for one that is an image of its own.
class CutOutEdge : public ::testing::TestWithParam<bool> {};

TEST_P(CutOutEdge, StaysSharpUnderMultisampling) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  if (device->caps().max_samples < 4) GTEST_SKIP() << "no 4x multisampling";
  const bool alone = GetParam();
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, kit::textured::atlas_book(alone), "atlas.bimx");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  ASSERT_TRUE(scene->resident_textures);
  ASSERT_EQ(scene->resident_textures->pages.size(), alone ? 2u : 1u);
  const auto& b = scene->bounds;
  // The edge lies at x = 4 (model metres) across the cut-out, from y 5 to 9.
  const float x = 4 + float(b.min[0]), y = 7 + float(b.min[1]), z = kit::textured::kCutOutHeight + float(b.min[2]);
  ModelCamera camera;
  camera.eye = {x, y - 0.01f, z + 1.5f};
  camera.target = {x, y, z};
  camera.fov_degrees = 40;
  camera.near_plane = 0.05f;
  camera.far_plane = 10;
  auto drawn = draw(device, scene, camera, true, 240, 60, alone ? "road_cut_out_edge_alone.png" : "road_cut_out_edge.png", 4);
  ASSERT_TRUE(drawn.frame);
  const auto& image = drawn.frame->image;
  const auto left = drawn.frame->at(x - 0.3f, y, z), right = drawn.frame->at(x + 0.3f, y, z);
  ASSERT_TRUE(left && right);
  ASSERT_GT((*right)[0], (*left)[0] + 40) << "the texel is many pixels wide";
  for (const std::uint32_t row : {(*left)[1], (*left)[1] - 20, (*left)[1] + 20}) {
    int mixed = 0, kept = 0, open = 0;
    for (std::uint32_t px = (*left)[0]; px <= (*right)[0]; ++px) {
      const std::uint8_t* p = rt::pixel(image, px, row);
      const std::array<int, 3> c{p[0], p[1], p[2]};
      if (near(c, kit::textured::kCutOut, 10)) ++kept;
      else if (near(c, kit::textured::kGround, 10)) ++open;
      else ++mixed;
    }
    EXPECT_GT(kept, 10) << "row " << row;
    EXPECT_GT(open, 10) << "row " << row;
    EXPECT_LE(mixed, 2) << "row " << row << ": pixels between the cut-out and the ground";
  }
}

INSTANTIATE_TEST_SUITE_P(ModelRoad, CutOutEdge, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ImageOfItsOwn" : "RectangleOfASharedPage"; });

// An image glued to a face lies the reader's image lift above it: seen from
// afar and at a slant, every pixel of the image shows the image, none the face.
TEST(ModelRoad, AGluedImageDrawsOverItsFace) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  vornet::model::ModelGeometry g;
  vornet::model::ModelMaterial wall, image;
  wall.rgba = {0.6f, 0.6f, 0.6f, 1};
  image.rgba = {0.9f, 0.2f, 0.1f, 1};
  g.appearance.materials = {wall, image};
  kit::model::MeshBuilder face;
  face.quad({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0});
  face.mesh.ranges = {{0, 2, 0}};
  kit::model::MeshBuilder picture;
  const double lift = vornet_skp::prepare::placements::kImageLift;
  picture.quad({-4, -3, lift}, {4, -3, lift}, {4, 3, lift}, {-4, 3, lift});
  picture.mesh.ranges = {{0, 2, 1}};
  g.meshes = {face.mesh, picture.mesh};
  g.bounds = {{-20, -20, 0}, {20, 20, lift}};
  auto budget = content::PreparationBudget::create();
  auto held = budget->reserve(1);
  ASSERT_TRUE(held);
  vornet::view::ResidentModel resident{std::move(g), std::move(*held), {}};
  resident.sky_visibility = false;
  auto prepared = vornet::view::prepare_resident(std::move(resident), {});
  ASSERT_TRUE(prepared) << prepared.error();
  vornet::host::SceneBridge scenes;
  auto scene = scenes.scene(std::make_shared<const vornet::view::ModelScene>(std::move(*prepared)));
  ASSERT_TRUE(scene);
  ModelCamera camera;
  camera.eye = {0, -45, 25};
  camera.target = {0, 0, 0};
  camera.fov_degrees = 30;
  camera.near_plane = 0.5f;
  camera.far_plane = 400;
  auto drawn = draw(device, scene, camera, true, 240, 35, "road_glued_image.png");
  ASSERT_TRUE(drawn.frame);
  int fought = 0, seen = 0;
  // Inside the image by a pixel's width and more, so no point falls on its edge.
  for (float x = -3.4f; x <= 3.4f; x += 0.2f)
    for (float y = -2.2f; y <= 2.2f; y += 0.2f) {
      const auto c = drawn.frame->colour(x, y, 0);
      ++seen;
      fought += c[0] < c[1] + 60 ? 1 : 0;
    }
  EXPECT_EQ(fought, 0) << "of " << seen << " points of the image";
}

// The tiled picture of uv_tile_at.skp reaches the frame: many colours where
// an untextured quad would give one.
TEST(ModelRoad, ASketchUpTextureIsDrawnInTheFrame) {
  const auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "uv_tile_at.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample at " << path;
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, read_file(path), "uv_tile_at.skp");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  ASSERT_TRUE(scene->resident_textures);
  auto drawn = draw(device, scene, ModelCamera::looking_at(scene->bounds), true, 240, 35, "road_uv_tile_at.png");
  ASSERT_TRUE(drawn.frame);
  std::set<std::array<int, 3>> colours;
  const auto& image = drawn.frame->image;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = rt::pixel(image, x, y);
      if (p[0] + p[1] + p[2] > 9) colours.insert({p[0] / 16, p[1] / 16, p[2] / 16});
    }
  EXPECT_GE(colours.size(), 12u) << "the picture's colours, not one flat material colour";
}

// ui-textured.skp holds five tiles of one texture placed in different ways;
// the fourth projects it along a direction lying in the tile's own plane, so
// the picture is drawn out into streaks of its edge, dark as the file's
// thumbnail shows it, where the others show the light picture.
TEST(ModelRoad, ATextureProjectedAcrossItsFaceDrawsItsStreaks) {
  const auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "ui-textured.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample at " << path;
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, read_file(path), "ui-textured.skp");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  const auto& b = scene->bounds;
  // Five tiles of 1 m, 1.5 m apart along x, at z = 0.
  const float x0 = float(b.min[0]), y0 = float(b.min[1]), z = float(b.min[2]);
  // The fourth tile's textured side reads one line of the picture: its
  // texture coordinates vary along one axis only.
  std::vector<float> collapsed;
  for (const auto& m : *scene->meshes) {
    const auto& materials = scene->appearance->materials;
    if (!m.material || *m.material >= materials.size() || !materials[*m.material].texture || m.geometry->uvs.empty()) continue;
    float lo = m.geometry->uvs[0][1], hi = lo;
    for (const auto& uv : m.geometry->uvs) {
      lo = std::min(lo, uv[1]);
      hi = std::max(hi, uv[1]);
    }
    if (hi - lo < 1e-4f) collapsed.push_back(m.placement[3]);
  }
  ASSERT_EQ(collapsed.size(), 1u) << "one textured side projected along its own plane";
  EXPECT_NEAR(collapsed[0], x0 + 1.5f * 3 + 0.5f, 1e-3) << "the fourth tile";
  auto drawn = draw(device, scene, above(0, 0, 9), true, 240, 60, "road_ui_textured.png");
  ASSERT_TRUE(drawn.frame);
  std::array<double, 5> mean{};
  for (int tile = 0; tile < 5; ++tile) {
    double sum = 0;
    int n = 0;
    for (float s = 0.1f; s < 0.95f; s += 0.05f)
      for (float t = 0.1f; t < 0.95f; t += 0.05f) {
        const auto c = drawn.frame->colour(x0 + 1.5f * float(tile) + s, y0 + t, z);
        sum += (c[0] + c[1] + c[2]) / 3.0;
        ++n;
      }
    mean[tile] = sum / n;
  }
  for (const int light : {0, 1, 2, 4})
    EXPECT_GT(mean[light], 150) << "tile " << light + 1 << " shows the light picture";
  EXPECT_LT(mean[3], mean[2] - 60) << "the fourth tile is drawn out dark: " << mean[3] << " vs " << mean[2];
}

// A sample file opened as the window opens it, on a headless device; `skipped`
// says why it could not be opened here.
struct Sample {
  std::shared_ptr<vornet::gpu::Device> device;
  std::optional<application::Application> app;
  vornet::host::SceneBridge scenes;
  std::shared_ptr<const vornet::render::ModelScene> scene;
  std::string skipped;
};

void open_sample(Sample& out, const char* folder, const char* name) {
  const auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / folder / name;
  if (!std::filesystem::exists(path)) {
    out.skipped = "no sample at " + path.string();
    return;
  }
  out.device = device_or_null();
  if (!out.device) {
    out.skipped = "no EGL surfaceless GL 4.5 device";
    return;
  }
  out.app.emplace(state_for(*out.device));
  out.scene = open_model(*out.app, out.scenes, read_file(path), name);
}

// voodoolmar-home-draft.skp, a SketchUp 2020 house whose dynamic components
// carry JPEG thumbnails, opens through the window's road and draws its walls:
// the reader steps over each JPEG's quality word instead of refusing the file.
TEST(ModelRoad, ASketchUp2020HouseWithJpegThumbnailsOpensAndDraws) {
  Sample house;
  open_sample(house, "skp-extra", "voodoolmar-home-draft.skp");
  if (!house.skipped.empty()) GTEST_SKIP() << house.skipped;
  ASSERT_TRUE(house.scene) << house.app->state().reader.status().text();
  const auto& scene = house.scene;
  EXPECT_GT(scene->meshes->size(), 40u) << "the house's placed components";
  auto drawn = draw(house.device, scene, ModelCamera::looking_at(scene->bounds), true, 240, 35, "road_voodoolmar.png");
  ASSERT_TRUE(drawn.frame);
  const auto& image = drawn.frame->image;
  std::size_t lit = 0;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = rt::pixel(image, x, y);
      if (p[0] + p[1] + p[2] > 9) ++lit;
    }
  EXPECT_GT(lit, std::size_t{image.width} * image.height / 10) << "the house fills part of the frame";
}

// uv_tile_at_variations.skp places one picture on a row of tiles in different
// ways. Where a tile's texture is projected (laid on the plane across its
// direction and carried onto the face along it) the frame shows the picture
// as the file's thumbnail does, like the plainly placed tile of its group,
// not the flat grey of a picture repeated dozens of times across the tile.
TEST(ModelRoad, ProjectedSketchUpTexturesShowTheirPicture) {
  Sample tiles;
  open_sample(tiles, "skp-extra", "uv_tile_at_variations.skp");
  if (!tiles.skipped.empty()) GTEST_SKIP() << tiles.skipped;
  ASSERT_TRUE(tiles.scene) << tiles.app->state().reader.status().text();
  // The file's corner nearest the origin is (0, 0, -30) inches.
  const auto& b = tiles.scene->bounds;
  const auto at = [&](double x, double y, double z) {
    return std::array<float, 3>{float(b.min[0] + x * 0.0254), float(b.min[1] + y * 0.0254),
                                float(b.min[2] + (z + 30) * 0.0254)};
  };
  // Facing the last tiles of the row from in front (-y), unlit.
  ModelCamera camera;
  camera.eye = at(613, -150, 0);
  camera.target = at(613, 70, 0);
  camera.fov_degrees = 45;
  auto drawn = draw(tiles.device, tiles.scene, camera, true, 240, 35, "road_uv_tile_at_variations.png");
  ASSERT_TRUE(drawn.frame);
  // The spread of brightness over a tile spanning (x0, y0) to (x1, y1), 60 inches high.
  const auto spread = [&](double x0, double y0, double x1, double y1) {
    double sum = 0, squares = 0;
    int n = 0;
    for (double s = 0.15; s < 0.9; s += 0.05)
      for (double t = 0.1; t < 0.95; t += 0.025) {
        const auto p = at(x0 + s * (x1 - x0), y0 + s * (y1 - y0), -30 + 60 * t);
        const auto c = drawn.frame->colour(p[0], p[1], p[2]);
        const double l = (c[0] + c[1] + c[2]) / 3.0;
        sum += l;
        squares += l * l;
        ++n;
      }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
  };
  const double plain = spread(498.11, 69.65, 528.11, 69.65);        // the picture placed on the tile itself
  const double turned = spread(538.11, 69.65, 553.11, 95.63);  // projected onto a tile turned 30 degrees
  const double behind = spread(678.11, 69.65, 648.11, 69.65);  // projected onto the back of a reversed tile
  const double blank = spread(698.11, 69.65, 728.11, 69.65);   // a front without a material
  EXPECT_GT(plain, 10) << "the placed tile shows the picture's lines";
  EXPECT_LT(blank, 3) << "the untextured front is one colour";
  EXPECT_GT(turned, plain / 2) << "the tile turned away from the projection shows the picture";
  EXPECT_GT(behind, plain / 2) << "the reversed tile's back shows the picture";
}

// Placements of one closed box, green outside and red inside (a slightly
// smaller box facing inwards), side by side along x, 2.5 apart.
struct PlacementCase {
  const char* name;
  std::array<double, 9> m;  // rows of the 3 x 3 part
};
constexpr PlacementCase kPlacements[] = {
    {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {"quarter turn about x", {1, 0, 0, 0, 0, -1, 0, 1, 0}},
    {"half turn about y", {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
    {"quarter turn about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}},
    {"mirror in x", {-1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {"mirror in y", {1, 0, 0, 0, -1, 0, 0, 0, 1}},
    {"mirror in z", {1, 0, 0, 0, 1, 0, 0, 0, -1}},
    {"mirrored parent with mirrored child", {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
    {"mirrored, turned about x", {-1, 0, 0, 0, 0, -1, 0, 1, 0}},
    {"non-uniform scale", {1.5, 0, 0, 0, 0.5, 0, 0, 0, 0.8}},
    {"mirrored non-uniform scale", {-0.6, 0, 0, 0, 1.4, 0, 0, 0, 1}},
};
constexpr double kPlacementSpacing = 2.5;

// Where placement i's top stands once the scene is centred on its bounds.
float placement_x(std::size_t i) {
  const double last = kPlacementSpacing * static_cast<double>(std::size(kPlacements) - 1);
  return static_cast<float>(kPlacementSpacing * static_cast<double>(i) - last / 2);
}

// The boxes prepared as the window prepares a resident model and bridged to
// the renderer.
std::shared_ptr<const vornet::render::ModelScene> placements_scene(vornet::host::SceneBridge& scenes) {
  vornet::model::ModelGeometry g;
  vornet::model::ModelMaterial green, red;
  green.rgba = {0.1f, 0.8f, 0.2f, 1};
  red.rgba = {0.9f, 0.1f, 0.1f, 1};
  g.appearance.materials = {green, red};
  kit::model::MeshBuilder box;
  box.box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, true);
  box.box({-0.45, -0.45, -0.45}, {0.45, 0.45, 0.45}, false);
  box.mesh.ranges = {{0, 12, 0}, {12, 12, 1}};
  g.meshes.push_back(box.mesh);
  for (std::size_t i = 0; i < std::size(kPlacements); ++i) {
    vornet::model::ModelInstance placed;
    const auto& m = kPlacements[i].m;
    const double x = kPlacementSpacing * static_cast<double>(i);
    placed.transform = {m[0], m[1], m[2], x, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0};
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    placed.mirrored = det < 0;
    placed.element_id = kit::model::id(static_cast<std::uint8_t>(i + 1));
    g.instances.push_back(placed);
  }
  const double last = kPlacementSpacing * static_cast<double>(std::size(kPlacements) - 1);
  g.bounds = {{-1, -1, -1}, {last + 1, 1, 1}};
  auto budget = content::PreparationBudget::create();
  auto held = budget->reserve(1);
  if (!held) return nullptr;
  vornet::view::ResidentModel resident{std::move(g), std::move(*held), {}};
  resident.sky_visibility = false;
  auto prepared = vornet::view::prepare_resident(std::move(resident), {});
  if (!prepared) {
    ADD_FAILURE() << prepared.error();
    return nullptr;
  }
  return scenes.scene(std::make_shared<const vornet::view::ModelScene>(std::move(*prepared)));
}

// Each placement seen from above shows only the green front.
TEST(ModelRoad, EveryPlacementShowsItsFrontFromAbove) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  vornet::host::SceneBridge scenes;
  auto scene = placements_scene(scenes);
  ASSERT_TRUE(scene);
  auto drawn = draw(device, scene, above(0, 0, 34), false, 240, 60, "road_placements.png");
  ASSERT_TRUE(drawn.frame);
  for (std::size_t i = 0; i < std::size(kPlacements); ++i) {
    const auto c = drawn.frame->colour(placement_x(i), 0, 0.5f);
    EXPECT_GT(c[1], c[0] + 40) << kPlacements[i].name << ": green front on top, got " << c[0] << " " << c[1] << " "
                               << c[2];
  }
}

// The still of the same placements agrees with the frame: every placement,
// mirrored or not, shows its green front from above and never the red inside.
TEST(ModelRoad, TheStillShowsEveryPlacementsFrontFromAbove) {
  vornet::host::SceneBridge scenes;
  auto scene = placements_scene(scenes);
  ASSERT_TRUE(scene);
  const auto still = trace_still(scene, above(0, 0, 34));
  ASSERT_TRUE(still);
  for (std::size_t i = 0; i < std::size(kPlacements); ++i) {
    const auto c = still->at(placement_x(i), 0, 0.5f);
    EXPECT_GT(c[1], 2 * c[0]) << kPlacements[i].name << ": green front on top, got " << c[0] << " " << c[1] << " "
                              << c[2];
  }
}

// Cube.skp's faces are flat: under a fixed sun each face's lit pixels have
// one value, wherever they lie on the face.
TEST(ModelRoad, FlatFacesOfCubeShadeUniformly) {
  const auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "Cube.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample at " << path;
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, read_file(path), "Cube.skp");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  const auto& b = scene->bounds;
  const std::array<float, 3> lo{float(b.min[0]), float(b.min[1]), float(b.min[2])};
  const std::array<float, 3> hi{float(b.max[0]), float(b.max[1]), float(b.max[2])};
  const float size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  ModelCamera camera;
  camera.eye = {lo[0] - 1.3f * size, lo[1] - 1.7f * size, hi[2] + 1.5f * size};
  camera.target = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  camera.fov_degrees = 40;
  camera.near_plane = 0.1f * size;
  camera.far_plane = 20 * size;
  // Sun high in the south-west (towards -x and -y), shadows off the visible faces: the top, the
  // -x and the -y faces are each lit by one direction.
  auto drawn = draw(device, scene, camera, false, 225, 50, "road_cube.png");
  ASSERT_TRUE(drawn.frame);
  struct Face {
    const char* name;
    std::function<std::array<float, 3>(float, float)> point;
  };
  const Face faces[] = {
      {"top", [&](float s, float t) { return std::array<float, 3>{lo[0] + s * (hi[0] - lo[0]), lo[1] + t * (hi[1] - lo[1]), hi[2]}; }},
      {"-y side", [&](float s, float t) { return std::array<float, 3>{lo[0] + s * (hi[0] - lo[0]), lo[1], lo[2] + t * (hi[2] - lo[2])}; }},
      {"-x side", [&](float s, float t) { return std::array<float, 3>{lo[0], lo[1] + s * (hi[1] - lo[1]), lo[2] + t * (hi[2] - lo[2])}; }},
  };
  for (const auto& face : faces) {
    std::array<int, 3> lowest{255, 255, 255}, highest{0, 0, 0};
    for (float s = 0.1f; s < 0.95f; s += 0.1f)
      for (float t = 0.1f; t < 0.95f; t += 0.1f) {
        const auto p = face.point(s, t);
        const auto c = drawn.frame->colour(p[0], p[1], p[2]);
        for (int k = 0; k < 3; ++k) {
          lowest[k] = std::min(lowest[k], c[k]);
          highest[k] = std::max(highest[k], c[k]);
        }
      }
    for (int k = 0; k < 3; ++k) EXPECT_LE(highest[k] - lowest[k], 1) << face.name << " channel " << k;
  }
}

// Cube.skp opened as the window opens it keeps each face's two sides in
// separate materials (its white fronts outside, the default back colour
// inside). Each material in turn is painted red: a face the camera sees turns
// red in the still exactly when it turns red in the frame, so the still shows
// the side of every face that the window shows.
TEST(ModelRoad, TheStillOfCubeShowsTheSidesTheFrameShows) {
  const auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "Cube.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample at " << path;
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, read_file(path), "Cube.skp");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  ASSERT_TRUE(scene->appearance);
  ASSERT_GE(scene->appearance->materials.size(), 2u) << "front and back materials";
  const auto& b = scene->bounds;
  const std::array<float, 3> lo{float(b.min[0]), float(b.min[1]), float(b.min[2])};
  const std::array<float, 3> hi{float(b.max[0]), float(b.max[1]), float(b.max[2])};
  const std::array<float, 3> mid{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  const float size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  struct Side {
    const char* name;
    std::array<float, 3> from;  // the camera's direction from the centre
    float sun_azimuth;          // the sun behind the camera lights every face seen
    std::array<std::array<float, 3>, 3> faces;  // the centres of the faces seen
  };
  const Side sides[] = {
      {"from -x -y", {-1.3f, -1.7f, 1.5f}, 225, {{{mid[0], mid[1], hi[2]}, {mid[0], lo[1], mid[2]}, {lo[0], mid[1], mid[2]}}}},
      {"from +x +y", {1.3f, 1.7f, 1.5f}, 45, {{{mid[0], mid[1], hi[2]}, {mid[0], hi[1], mid[2]}, {hi[0], mid[1], mid[2]}}}},
  };
  int reddened = 0;
  for (std::size_t k = 0; k < scene->appearance->materials.size(); ++k) {
    auto painted = std::make_shared<vornet::render::ModelScene>(*scene);
    auto appearance = std::make_shared<vornet::model::ModelAppearance>(*scene->appearance);
    appearance->materials[k].rgba = {1, 0, 0, 1};
    painted->appearance = appearance;
    for (const auto& side : sides) {
      ModelCamera camera;
      camera.eye = {mid[0] + side.from[0] * size, mid[1] + side.from[1] * size, mid[2] + side.from[2] * size};
      camera.target = mid;
      camera.fov_degrees = 40;
      camera.near_plane = 0.1f * size;
      camera.far_plane = 20 * size;
      auto drawn = draw(device, painted, camera, false, side.sun_azimuth, 60);
      ASSERT_TRUE(drawn.frame);
      const auto still = trace_still(painted, camera, side.sun_azimuth);
      ASSERT_TRUE(still);
      for (const auto& p : side.faces) {
        const auto f = drawn.frame->colour(p[0], p[1], p[2]);
        const auto s = still->at(p[0], p[1], p[2]);
        const bool frame_red = f[0] > 2 * f[1] + 20, still_red = s[0] > 2 * s[1] + 0.02f;
        reddened += frame_red ? 1 : 0;
        EXPECT_EQ(still_red, frame_red) << "material " << k << ", " << side.name << ", face at (" << p[0] << ", " << p[1]
                                        << ", " << p[2] << "): frame " << f[0] << " " << f[1] << " " << f[2]
                                        << ", still " << s[0] << " " << s[1] << " " << s[2];
      }
    }
  }
  EXPECT_EQ(reddened, 6) << "each face seen shows one material in the frame";
}

// ExtrudedCircle.skp is a circle pushed up into a cylinder of 24 plain
// faces. Drawn as the window opens it, its side shades round: going along the
// lit side a degree at a time the colour changes by small steps, never by the
// jump between two flat facets 15 degrees apart.
TEST(ModelRoad, APlainCylinderShadesRound) {
  const auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "ExtrudedCircle.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample at " << path;
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  application::Application app{state_for(*device)};
  vornet::host::SceneBridge scenes;
  auto scene = open_model(app, scenes, read_file(path), "ExtrudedCircle.skp");
  ASSERT_TRUE(scene) << app.state().reader.status().text();
  // The cylinder's top circle: the corners at the model's greatest height.
  const float top = static_cast<float>(scene->bounds.max[2]);
  std::vector<std::array<float, 2>> rim;
  for (const auto& mesh : *scene->meshes) {
    const auto& m = mesh.placement;
    for (const auto& q : mesh.geometry->positions) {
      const float z = m[8] * q[0] + m[9] * q[1] + m[10] * q[2] + m[11];
      if (std::abs(z - top) > 1e-4f) continue;
      rim.push_back({m[0] * q[0] + m[1] * q[1] + m[2] * q[2] + m[3], m[4] * q[0] + m[5] * q[1] + m[6] * q[2] + m[7]});
    }
  }
  ASSERT_GE(rim.size(), 24u);
  std::array<float, 2> centre{0, 0};
  for (const auto& r : rim) centre = {centre[0] + r[0], centre[1] + r[1]};
  centre = {centre[0] / static_cast<float>(rim.size()), centre[1] / static_cast<float>(rim.size())};
  const float radius = std::hypot(rim[0][0] - centre[0], rim[0][1] - centre[1]);
  ASSERT_GT(radius, 0.05f);
  const float bottom = static_cast<float>(scene->bounds.min[2]);
  const float middle = (top + bottom) / 2;
  ModelCamera camera;
  camera.eye = {centre[0], centre[1] - 6 * radius, middle + 2 * radius};
  camera.target = {centre[0], centre[1], middle};
  camera.fov_degrees = 40;
  camera.near_plane = 0.1f * radius;
  camera.far_plane = 40 * radius;
  // The sun low from the east: brightness falls off around the side facing the camera.
  auto drawn = draw(device, scene, camera, false, 320, 20, "road_cylinder.png");
  ASSERT_TRUE(drawn.frame);
  const float pi = 3.14159265358979f;
  int largest_step = 0;
  std::array<int, 3> first{}, last{};
  // The half of the side facing the camera (angles measured from +x), kept away from the outline.
  for (int degree = 240; degree <= 310; ++degree) {
    const float a = static_cast<float>(degree) * pi / 180;
    const auto c = drawn.frame->colour(centre[0] + 0.999f * radius * std::cos(a),
                                       centre[1] + 0.999f * radius * std::sin(a), middle);
    if (degree > 240) {
      for (int k = 0; k < 3; ++k) largest_step = std::max(largest_step, std::abs(c[k] - last[k]));
    } else {
      first = c;
    }
    last = c;
  }
  EXPECT_GT(std::abs(first[0] - last[0]), 10) << "the light changes along the side";
  // Two degrees can fall on one pixel of the small frame, so a smooth side
  // steps by a few levels now and then; facets step by tens.
  EXPECT_LE(largest_step, 10) << "a step between neighbouring degrees of the side";
}

}  // namespace model_road_test
