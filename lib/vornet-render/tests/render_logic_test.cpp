// The renderer's frame logic on the null device: presentation, readiness,
// memory admission and release, failures. Fast: no GL.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "scene_kit.hpp"

namespace vornet::render {
namespace {

using test::Harness;

// Builds the device without any real graphics behind it. A default plan injects no fault the tests
// here expect; DeviceFaultsEndInATextNeverACrash passes its own. The BC flag matches the native_bc
// status that the first test expects to be true.
std::shared_ptr<gpu::Device> logic_device(gpu::FaultPlan plan = {}) {
  gpu::Caps caps;
  caps.max_texture_2d = 8192;
  caps.max_samples = 4;
  caps.bc = true;
  return std::shared_ptr<gpu::Device>(gpu::create_null_device(caps, plan));
}

// Makes a row of unit cubes along x, two units apart, so three boxes start at x = 0, 2 and 4 and
// never touch. The tag goes on every mesh, which lets a test hide the whole row through one entry
// of its hidden list.
std::shared_ptr<const ModelScene> boxes(std::size_t count, std::uint32_t tag = 0) {
  kit::SceneBuilder b;
  auto m = b.material({0.8f, 0.2f, 0.2f, 1});
  // kit::box is called anew for each mesh, so the boxes do not share one geometry object as the
  // parts in the Instancing test do. That is why three boxes are expected to cost three draws.
  for (std::size_t i = 0; i < count; ++i)
    b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), m, kit::translation(static_cast<float>(i) * 2, 0, 0), tag);
  return b.build();
}

// The enum value is the index into the per-class totals. Usage is read afresh at each call, so
// call it again after a step rather than keeping an earlier result.
content::Bytes class_bytes(const std::shared_ptr<content::PreparationBudget>& budget, content::ResourceClass c) {
  return budget->usage()->classes[static_cast<std::size_t>(c)];
}

TEST(Presentation, ReportsPresentedWithItsGenerationOnce) {
  Harness h(logic_device(), content::PreparationBudget::create());
  h.present(boxes(3), 64, 48, false);
  auto outcome = h.run(30);
  ASSERT_TRUE(std::holds_alternative<Presented>(outcome));
  EXPECT_EQ(std::get<Presented>(outcome).generation, h.generation);
  // run has already taken the outcome, so a second take must come back empty. Otherwise a host
  // that polls every frame would see the same generation presented again.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(h.report().take_presentation()));
  const auto& status = h.report().status;
  for (const char* key : {"error", "memory", "native_bc", "optimizations", "requested_texture_skip"})
    EXPECT_TRUE(status.contains(key)) << key;
  EXPECT_EQ(status["native_bc"], true);
  // One draw per box, although the scene is lit: the first picture is not held back for shadow
  // maps, whose slices would add draws of their own.
  EXPECT_EQ(h.report().draws, 3u);
}

// An empty model, or one whose every surface is hidden, draws nothing at all;
// it must still finish loading.
TEST(Presentation, NothingVisibleStillFinishesLoading) {
  struct Case {
    const char* name;
    std::shared_ptr<const ModelScene> scene;
    std::vector<std::uint8_t> hidden;
  };
  // The hidden list is looked up by tag. Both boxes carry tag 1 and entry 1 is set, so nothing is
  // left to draw, while entry 0 stays clear.
  const Case cases[] = {{"empty", kit::SceneBuilder().build(), {}}, {"all hidden", boxes(2, 1), {0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(logic_device(), content::PreparationBudget::create());
    h.present(c.scene, 64, 48, false, ModelCamera{}, c.hidden);
    auto outcome = h.run(30);
    ASSERT_TRUE(std::holds_alternative<Presented>(outcome));
    EXPECT_EQ(std::get<Presented>(outcome).generation, h.generation);
  }
}

TEST(Admission, TinyBudgetUploadsInManyBatchesAndFinishes) {
  // Each mesh admission holds ~16 MB of device estimate until it is placed.
  auto budget = content::PreparationBudget::with_limits(1ull << 30, 56ull << 20, false);
  Harness h(logic_device(), budget);
  h.present(boxes(40), 64, 48, false);
  int frames = 0;
  auto outcome = h.run(400, &frames);
  ASSERT_TRUE(std::holds_alternative<Presented>(outcome)) << h.report().status.dump();
  // One admission takes 15728640 bytes (15 MiB), the figure in the next test's message. Three held
  // together make 45 MiB and a fourth would need 60, past the limit of 56, so 40 boxes need at
  // least 14 rounds of admitting and placing.
  EXPECT_GT(frames, 10) << "the budget admits only a few meshes per frame";
  auto usage = budget->usage();
  // The peak shows that the limit held at every moment of the upload, not just at the end.
  EXPECT_LE(usage->device_peak, 56ull << 20);
  EXPECT_EQ(figures(h.app.world()).surfaces, 40u);
}

TEST(Admission, BudgetTooSmallForOneMeshFailsWithTheBudgetsText) {
  // 8 MiB is less than the 15 MiB a single mesh needs. Waiting cannot help here, as no other
  // admission will give enough back, so the opening has to fail instead of running on without end.
  auto budget = content::PreparationBudget::with_limits(1ull << 30, 8ull << 20, false);
  Harness h(logic_device(), budget);
  h.present(boxes(2), 64, 48, false);
  auto outcome = h.run(30);
  ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
  const auto& failed = std::get<Failed>(outcome);
  EXPECT_EQ(failed.generation, h.generation);
  // Only the start and the end of the text are pinned. The part between them may change with the
  // budget's state.
  EXPECT_TRUE(failed.message.starts_with("Resource allocation needs 15728640 device bytes; ")) << failed.message;
  EXPECT_TRUE(failed.message.ends_with(" bytes available"));
}

TEST(Admission, EveryReservationReturnsAfterTheModelIsDropped) {
  auto budget = content::PreparationBudget::create();
  Harness h(logic_device(), budget);
  kit::SceneBuilder b;
  std::vector<std::uint8_t> pixels(8 * 8 * 4, 200);
  auto textured = b.material({1, 1, 1, 1}, b.texture(8, 8, pixels));
  for (int i = 0; i < 20; ++i) b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), textured, kit::translation(static_cast<float>(i), 0, 0));
  h.present(b.build(), 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(40)));
  // Both classes must hold something first, or the zero checks after the release would pass
  // without proving anything.
  EXPECT_GT(class_bytes(budget, content::ResourceClass::Geometry).gpu, 0u);
  EXPECT_GT(class_bytes(budget, content::ResourceClass::Textures).gpu, 0u);
  h.close(true);
  // Read after close, because the release is reported under the generation that is current from
  // then on.
  std::uint64_t closing = h.generation;
  // The frame that lets go of the model only retires its memory: the bytes
  // wait for the fences of the frames that could still read them.
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_GT(budget->usage()->phases[2].gpu, 0u);
  EXPECT_GT(class_bytes(budget, content::ResourceClass::Geometry).gpu, 0u);
  EXPECT_FALSE(h.report().released.has_value());
  bool released = false;
  // The loop is bounded so that memory which is never released fails the test instead of hanging
  // it.
  for (int i = 0; i < 20 && !released; ++i) {
    ASSERT_TRUE(h.app.step().has_value());
    // An empty released value compares unequal to any generation, so the loop goes on until this
    // very close is reported.
    released = h.report().released == closing;
  }
  ASSERT_TRUE(released);
  for (auto c : {content::ResourceClass::Geometry, content::ResourceClass::Textures, content::ResourceClass::Staging})
    EXPECT_EQ(class_bytes(budget, c), (content::Bytes{0, 0})) << static_cast<int>(c);
  // Only the accounting's own bookkeeping (mesh memory, publisher) and the
  // placeholder shadow map stay for the renderer's life.
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Meshes), (content::Bytes{65'536 + 16'384, 0}));
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Targets), (content::Bytes{0, 4}));
  EXPECT_EQ(figures(h.app.world()).instance_capacity, 0u);
}

TEST(BadInput, AbsurdMeshesAreRefusedBeforeAnyGpuAllocation) {
  struct Case {
    const char* name;
    // Damages an otherwise valid box in place, one rule per case, before the box is handed to the
    // scene builder.
    std::function<void(SceneGeometry&)> spoil;
    const char* text;
  };
  // Two indices are one short of a triangle, the NaN sits in the y of a single vertex, and 1u <<
  // 31 is 2147483648, far past the vertices of a box.
  const Case cases[] = {
      {"no triangles", [](SceneGeometry& g) { g.indices.resize(2); }, "Mesh has no whole triangles"},
      {"NaN position", [](SceneGeometry& g) { g.positions[3][1] = std::nanf(""); }, "Mesh position is not finite"},
      {"index 2^31", [](SceneGeometry& g) { g.indices[4] = 1u << 31; }, "Mesh index out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = logic_device();
    auto budget = content::PreparationBudget::create();
    Harness h(device, budget);
    kit::SceneBuilder b;
    auto g = kit::box({0, 0, 0}, {1, 1, 1});
    c.spoil(*g);
    b.mesh(g, b.material({1, 1, 1, 1}));
    h.present(b.build(), 64, 48, false);
    auto outcome = h.run(20);
    ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
    EXPECT_EQ(std::get<Failed>(outcome).message, c.text);
    // Zero bytes on the device shows that the mesh was checked before any buffer was made, and the
    // next check that the refusal left no geometry reserved.
    EXPECT_EQ(device->counters().buffer_bytes, 0u);
    EXPECT_EQ(class_bytes(budget, content::ResourceClass::Geometry), (content::Bytes{0, 0}));
  }
}

TEST(BadInput, DeviceFaultsEndInATextNeverACrash) {
  // Fail the Nth creation for good, N = 1.. until a run meets no fault.
  for (std::uint64_t n = 1; n < 40; ++n) {
    auto device = logic_device({n, true, 0});
    bool finished = false;
    {
      // The inner scope destroys the harness before the live counts are read. The device outlives
      // it through the test's own pointer, so whatever is still counted afterwards was leaked.
      Harness h(device, content::PreparationBudget::create());
      h.present(boxes(3), 64, 48, false);
      auto outcome = h.run(40);
      finished = std::holds_alternative<Presented>(outcome);
      if (!finished) {
        ASSERT_TRUE(std::holds_alternative<Failed>(outcome)) << n;
        // Which text appears depends on what the Nth creation was: a device resource or the model
        // shader.
        EXPECT_TRUE(std::get<Failed>(outcome).message.starts_with("Graphics device refused") ||
                    std::get<Failed>(outcome).message.starts_with("Model shader could not be built"))
            << std::get<Failed>(outcome).message;
      }
    }
    EXPECT_EQ(device->counters().live_buffers, 0u) << n;
    EXPECT_EQ(device->counters().live_textures, 0u) << n;
    // A presented run ends the sweep only from n = 21 on. At a smaller n it is not taken as proof
    // that every creation has been tried.
    if (finished && n > 20) break;
  }
  // A lost context ends the opening with the graphics failure text.
  Harness h(logic_device({0, false, 1}), content::PreparationBudget::create());
  h.present(boxes(3), 64, 48, false);
  auto outcome = h.run(40);
  ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
  EXPECT_EQ(std::get<Failed>(outcome).message, "Graphics device was lost; restart Kestrin to draw the model again");
}

// Placements of one part in several colours: the model pass draws once per
// colour (its depth first, under the sun's shadows, then lit), but a shadow
// map sees only shape, so each slice draws them all at once.
TEST(Instancing, ShadowSlicesDrawEveryColourOfAPartTogether) {
  // Lays 300 placements of one shared part in 20 columns and 15 rows, dealing the colours out in
  // turn. With three colours, i = 47 lands in column 7, row 2 and takes material 2.
  auto field = [](int colours) {
    kit::SceneBuilder b;
    std::vector<std::uint32_t> materials;
    // The red value differs for each colour (0.3, 0.5, 0.7), so no two materials are alike.
    for (int c = 0; c < colours; ++c) materials.push_back(b.material({0.3f + 0.2f * static_cast<float>(c), 0.4f, 0.5f, 1}));
    auto part = kit::box({0, 0, 0}, {0.4f, 0.4f, 0.6f});
    for (int i = 0; i < 300; ++i)
      b.mesh(part, materials[static_cast<std::size_t>(i % colours)],
             kit::translation(static_cast<float>(i % 20), static_cast<float>(i / 20), 0));
    return b.build();
  };
  std::uint64_t draws[2] = {0, 0};
  std::size_t maps = 0;
  for (int colours : {1, 3}) {
    Harness h(logic_device(), content::PreparationBudget::create());
    h.present(field(colours), 64, 48, /*unlit=*/false);
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(100))) << h.report().status.dump();
    // Shadow maps are made after the first picture, so one more frame is needed before the draw
    // count includes their slices.
    ASSERT_TRUE(h.app.step().has_value());
    draws[colours == 1 ? 0 : 1] = figures(h.app.world()).draws;
    maps = figures(h.app.world()).shadow_maps;
  }
  ASSERT_GT(maps, 0u) << "shadows are drawn";
  // Three colours are two more than one, and each extra colour is drawn once for depth and once
  // lit: 2 x 2 = 4. If the slices also split by colour, every shadow map would add two more.
  EXPECT_EQ(draws[1] - draws[0], 4u) << draws[0] << " then " << draws[1] << " with " << maps << " shadow maps";
}

TEST(RegionalBatching, ManySmallPartsDrawInFarFewerCalls) {
  std::uint64_t draws[2] = {0, 0};
  for (bool regional : {false, true}) {
    // The limits are generous so that admission does not get in the way of either variant.
    Harness h(logic_device(), content::PreparationBudget::with_limits(4ull << 30, 2ull << 30, false));
    h.present(kit::many_parts(600, regional), 64, 48, false);
    auto outcome = h.run(200);
    ASSERT_TRUE(std::holds_alternative<Presented>(outcome)) << regional << h.report().status.dump() << (h.report().error ? *h.report().error : "");
    // Both variants are counted one frame after the first picture, so the comparison includes the
    // shadow passes on each side.
    ASSERT_TRUE(h.app.step().has_value());
    draws[regional ? 1 : 0] = figures(h.app.world()).draws;
    if (regional) {
      // Shows that batching really took place, so that a lower draw count cannot come from
      // something else.
      EXPECT_GT(figures(h.app.world()).regional_batches, 0u);
      EXPECT_TRUE(h.report().status.contains("whole_model"));
    }
  }
  // The counts are compared as a ratio: 600 plain draws, for example, would allow at most 60
  // regional ones.
  EXPECT_GE(draws[0], 10 * draws[1]) << draws[0] << " vs " << draws[1];
  // Recorded in the test report for reading only; nothing is checked against these values.
  RecordProperty("draws_plain", static_cast<int>(draws[0]));
  RecordProperty("draws_regional", static_cast<int>(draws[1]));
}

}  // namespace
}  // namespace vornet::render

namespace vornet::render {
namespace {

TEST(Install, RefusesASecondInstallOrAForeignClock) {
  engine::App app = engine::App::headless();
  GpuCompletion clock;
  app.world().insert(clock);  // a clone of the host's clock is accepted
  auto budget = content::PreparationBudget::create();
  ASSERT_TRUE(install(app, {budget, clock, {}}).has_value());
  EXPECT_EQ(install(app, {budget, clock, {}}).error(), "Model renderer is already installed");
  engine::App other = engine::App::headless();
  // A newly made clock is as good as the host's in value but is not a clone of it. What install
  // compares is whether both share the same clock.
  other.world().insert(GpuCompletion{});
  EXPECT_EQ(install(other, {budget, clock, {}}).error(), "Model renderer requires the existing shared GPU completion clock");
  EXPECT_EQ(app.world().res<ModelBridge>().max_texture_dimension, 8192u) << "before the device is known";
  EXPECT_FALSE(app.world().res<ModelBridge>().native_bc);
}

TEST(Install, TextureFamilyFollowsTheDevicesFeatures) {
  struct Case {
    bool astc, bc, etc2;
    std::optional<image::Format> format;
  };
  // The first row has ASTC win over BC and the second has BC win over ETC2. With none of them
  // there is no compressed format at all.
  const Case cases[] = {{true, true, false, image::Format::Astc},
                        {false, true, true, image::Format::Bc7},
                        {false, false, true, image::Format::Etc2},
                        {false, false, false, std::nullopt}};
  for (const Case& c : cases) {
    gpu::Caps caps;
    caps.astc = c.astc;
    caps.bc = c.bc;
    caps.etc2 = c.etc2;
    EXPECT_EQ(texture_format(caps), c.format);
    auto m = model_texture_capabilities(caps);
    // The flags repeat each device feature by itself, while the format is a single choice: the
    // second case reports both BC and ETC2 but picks Bc7.
    EXPECT_EQ(m.bc, c.bc);
    EXPECT_EQ(m.etc2, c.etc2);
    EXPECT_EQ(m.format, c.format);
    // A software rasterizer offers the same families, but its model
    // textures stay plain pixels; sheets keep their compressed family.
    caps.software = true;
    EXPECT_EQ(texture_format(caps), c.format);
    m = model_texture_capabilities(caps);
    EXPECT_FALSE(m.bc);
    EXPECT_FALSE(m.etc2);
    EXPECT_FALSE(m.format);
  }
}

TEST(Presentation, ANewGenerationOfTheSameSceneStartsNoTransition) {
  Harness h(logic_device(), content::PreparationBudget::create());
  auto scene = boxes(2);
  h.present(scene, 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(30)));
  // Taken once the first opening is over, so that only a transition started by the second present
  // could change it.
  std::uint64_t transitions = h.clock.transition();
  // Passes the same scene pointer again. The host still gets a presentation for the new
  // generation, but what is on screen does not change, so there is nothing to move between.
  h.present(scene, 64, 48, false);
  auto outcome = h.run(10);
  ASSERT_TRUE(std::holds_alternative<Presented>(outcome));
  EXPECT_EQ(std::get<Presented>(outcome).generation, h.generation);
  EXPECT_EQ(h.clock.transition(), transitions);
  // Dropping the scene clears what is shown in the same frame.
  h.close(false);
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_EQ(h.report().presented_scene, nullptr);
  EXPECT_FALSE(h.report().requested.has_value());
}

}  // namespace
}  // namespace vornet::render
