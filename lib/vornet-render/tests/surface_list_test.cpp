// The frame walks a list of the model's surfaces that is made again only when
// surfaces come or go. Each change of the surface set below, made after the
// view rested, must end in the frame a renderer draws when it starts from the
// changed set: the same draws and triangles. A list that kept surfaces gone
// (a model replaced, a highlight's copies dropped) or missed new ones (the
// copies, another model) draws a different frame, or reads freed surfaces.
// What each surface draws with (its placed mesh, material and image) is kept
// in the list too: when one of those goes or a surface takes another mesh,
// the next frame draws exactly the triangles its assets stand for now.
#include <gtest/gtest.h>

#include <functional>

#include "model_kit.hpp"

namespace vornet::render {
namespace {

using test::Harness;
using test::null_device;

// Three small boxes and a tall one: another model than the two boxes.
std::shared_ptr<const ModelScene> four_boxes() {
  kit::SceneBuilder b;
  auto red = b.material({0.8f, 0.2f, 0.2f, 1});
  for (int i = 0; i < 3; ++i)
    b.mesh(kit::box({static_cast<float>(i) * 2, 0, 0}, {static_cast<float>(i) * 2 + 1, 1, 1}), red);
  b.mesh(kit::box({7, 0, 0}, {8, 1, 3}), b.material({0.2f, 0.7f, 0.3f, 1}));
  return b.build();
}

// The element the highlight picks: every mesh of the merged scene but the last.
const auto kElement = test::id(1);
std::shared_ptr<const ModelScene> merged() {
  return test::merged_scene(12, [](std::size_t i) { return i == 11 ? test::id(9) : kElement; });
}

// Steps until the view rests (no frame asks for another), each frame's work
// finished before the next.
void rest(Harness& h) {
  auto& device = *h.app.world().res<GpuDevice>().device;
  for (int i = 0; i < 80; ++i) {
    ASSERT_TRUE(h.app.step().has_value());
    device.wait(device.submitted());
    if (i > 2 && !h.report().redraw_after && !h.report().animate_after) break;
  }
}

void open(Harness& h, const std::shared_ptr<const ModelScene>& scene) {
  h.present(scene, 64, 48, true);
  for (int i = 0; i < 60 && !h.report().presented; ++i) {
    ASSERT_TRUE(h.app.step().has_value());
    auto& device = *h.app.world().res<GpuDevice>().device;
    device.wait(device.submitted());
  }
  ASSERT_TRUE(std::holds_alternative<Presented>(h.report().take_presentation()));
  h.bridge().presentation.opening = false;
  rest(h);
}

// What a frame draws with the eye moved a little (so that it draws the model
// whatever it kept); the eye goes back after.
std::pair<std::uint64_t, std::uint64_t> drawn(Harness& h) {
  h.bridge().presentation.camera.eye[2] += 0.25f;
  rest(h);
  const auto f = figures(h.app.world());
  h.bridge().presentation.camera.eye[2] -= 0.25f;
  rest(h);
  return {f.draws, f.triangles};
}

TEST(SurfaceList, EveryChangeOfTheSurfaceSetDrawsWhatAFreshStartFromItDraws) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<const ModelScene>()> first;
    std::function<void(Harness&)> setup;  // before the frame the change is set against
    std::function<void(Harness&)> change;
    // The fresh start: the model and what is done to it before its frames are compared.
    std::function<std::shared_ptr<const ModelScene>()> fresh;
    std::function<void(Harness&)> fresh_change;
  };
  const auto none = [](Harness&) {};
  const Case cases[] = {
      {"another model replaces the first", test::two_boxes, none, [](Harness& h) { open(h, four_boxes()); }, four_boxes,
       none},
      {"a smaller model replaces a larger", four_boxes, none, [](Harness& h) { open(h, test::two_boxes()); },
       test::two_boxes, none},
      {"a highlight adds copies", merged, none, [](Harness& h) { test::highlight(h, kElement); }, merged,
       [](Harness& h) { test::highlight(h, kElement); }},
      {"a highlight's copies go", merged, [](Harness& h) { test::highlight(h, kElement); },
       [](Harness& h) { test::highlight(h, std::nullopt); }, merged, none},
      {"the highlight moves to another element", merged, [](Harness& h) { test::highlight(h, kElement); },
       [](Harness& h) { test::highlight(h, test::id(9)); }, merged, [](Harness& h) { test::highlight(h, test::id(9)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness changed(null_device(), content::PreparationBudget::create());
    open(changed, c.first());
    c.setup(changed);
    rest(changed);
    const auto before = drawn(changed);
    c.change(changed);
    rest(changed);
    const auto after = drawn(changed);

    Harness fresh(null_device(), content::PreparationBudget::create());
    open(fresh, c.fresh());
    c.fresh_change(fresh);
    rest(fresh);
    const auto expected = drawn(fresh);
    EXPECT_GT(expected.second, 0u);
    EXPECT_EQ(after, expected) << "draws and triangles after the change differ from a fresh start's";
    // The cases change what is drawn: a frame equal to the one before the
    // change would not show a stale list.
    EXPECT_NE(after, before);
  }
}

// A plain red box and a textured quad beside it.
std::shared_ptr<const ModelScene> box_and_picture() {
  kit::SceneBuilder b;
  b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), b.material({0.8f, 0.2f, 0.2f, 1}));
  std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
  b.mesh(kit::quad(0.5f, {2, 0}, {3, 1}), b.material({1, 1, 1, 1}, b.texture(4, 4, std::move(pixels))));
  return b.build();
}

TEST(SurfaceList, ASurfaceWhoseAssetsGoOrChangeDrawsWhatItsAssetsNowAre) {
  struct Found {
    model::Surface* box = nullptr;
    model::Surface* picture = nullptr;
  };
  auto find = [](model::MainState& main) {
    Found out;
    for (auto& [id, s] : main.surfaces.items) {
      const Material* m = main.material_assets.get(s.material);
      if (m == nullptr || (s.layers & model::kLayerModel) == 0) continue;
      (m->texture != 0 ? out.picture : out.box) = &s;
    }
    return out;
  };
  auto triangles_of = [](model::MainState& main, MeshId mesh) -> std::uint64_t {
    const MeshData* data = main.mesh_assets.get(mesh);
    return data == nullptr ? 0 : data->count / 3;
  };
  struct Case {
    const char* what;
    // Changes the model and says how many triangles a frame draws fewer.
    std::function<std::uint64_t(model::MainState&, const Found&)> change;
  };
  const Case cases[] = {
      {"the box's mesh goes",
       [&](model::MainState& main, const Found& f) {
         const std::uint64_t gone = triangles_of(main, f.box->mesh);
         main.mesh_assets.remove(f.box->mesh);
         return gone;
       }},
      {"the box's material goes",
       [&](model::MainState& main, const Found& f) {
         main.material_assets.remove(f.box->material);
         return triangles_of(main, f.box->mesh);
       }},
      {"the picture's image goes",
       [&](model::MainState& main, const Found& f) {
         main.image_assets.remove(main.material_assets.get(f.picture->material)->texture);
         return triangles_of(main, f.picture->mesh);
       }},
      {"the box takes the picture's mesh",
       [&](model::MainState& main, const Found& f) {
         const std::uint64_t fewer = triangles_of(main, f.box->mesh) - triangles_of(main, f.picture->mesh);
         f.box->mesh = f.picture->mesh;
         return fewer;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(null_device(), content::PreparationBudget::create());
    open(h, box_and_picture());
    model::MainState& main = *model::main_state(h.app.world());
    const Found found = find(main);
    ASSERT_NE(found.box, nullptr);
    ASSERT_NE(found.picture, nullptr);
    const auto before = drawn(h);
    const std::uint64_t fewer = c.change(main, found);
    ASSERT_GT(fewer, 0u);
    const auto after = drawn(h);
    EXPECT_EQ(before.second - after.second, fewer) << "triangles drawn " << before.second << " then " << after.second;
  }
}

}  // namespace
}  // namespace vornet::render
