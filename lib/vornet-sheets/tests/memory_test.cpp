// Texture leases and the drawing pool against a real preparation budget,
// overview textures, and the model viewport's registration.
#include <gtest/gtest.h>

#include "gui/harness.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-sheets/memory.hpp"
#include "vornet-sheets/overview.hpp"
#include "vornet-sheets/tiles.hpp"
#include "vornet-sheets/viewport.hpp"

using namespace vornet;
using namespace vornet::render::sheets;

namespace {

// Fixes both ceilings by argument, so each test decides whether a refusal can come from bytes or
// must come from some other rule.
std::shared_ptr<content::PreparationBudget> budget_of(std::uint64_t host, std::uint64_t device) {
  return content::PreparationBudget::with_limits(host, device, false);
}

// Three bytes a pixel in one flat grey; rgb(8, 8) holds 192 bytes. Width is widened to size_t
// before multiplying, so the product isn't computed in 32 bits. A zero side gives an empty buffer
// that still agrees with its dimensions.
document::Raster rgb(std::uint32_t w, std::uint32_t h) {
  document::Raster r;
  r.width = w;
  r.height = h;
  r.pixels.assign(std::size_t(w) * h * 3, 77);
  return r;
}

}  // namespace

TEST(TextureMemory, LeaseFiguresAndRetirementAtTheClock) {
  auto budget = budget_of(1ull << 30, 1ull << 30);
  auto memory = std::make_shared<TextureMemory>(budget);
  auto lease = memory->reserve(1000, 700);
  ASSERT_TRUE(lease) << lease.error();
  // Rows of four-byte pixels are padded to 256 bytes: 1000 pixels take 4,000 bytes, padded to
  // 4,096, and 700 rows make 2,867,200. Adding 19 bytes for each of 700,000 pixels and a flat
  // 4,096 gives 16,171,296. The device side has no padding: 1000 * 700 * 4.
  EXPECT_EQ(lease->reservation()->host(), 16'171'296u);
  EXPECT_EQ(lease->reservation()->device(), 2'800'000u);
  // 64 pixels fill one 256-byte row exactly, while the 65th pushes the row to 512. Both leases are
  // temporaries that end with their statement, so they add nothing to the usage checked below.
  EXPECT_EQ(memory->reserve(64, 1)->reservation()->host(), 256u + 19 * 64 + 4096);
  EXPECT_EQ(memory->reserve(65, 1)->reservation()->host(), 512u + 19 * 65 + 4096);

  // No clock: a dropped lease returns at once.
  { auto dropped = std::move(*lease); }
  EXPECT_EQ(memory->retiring(), 0u);
  EXPECT_EQ(budget->usage()->host_used, 0u);

  // From here the memory knows of submitted work, so dropping a lease parks it instead of
  // returning its bytes.
  render::GpuCompletion clock;
  clock.set_submitted_for_test(4);
  memory->update(clock);
  { auto parked = memory->reserve(10, 10); }
  EXPECT_EQ(memory->retiring(), 1u);
  EXPECT_GT(budget->usage()->host_used, 0u) << "held until the GPU passes its frames";
  // An update with no completion in between must release nothing; only progress on the clock may.
  memory->update(clock);
  EXPECT_EQ(memory->retiring(), 1u);
  clock.complete(6);
  memory->update(clock);
  EXPECT_EQ(memory->retiring(), 0u);
  EXPECT_EQ(budget->usage()->host_used, 0u);
}

// The 1 MiB device limit is 1,048,576 bytes and the texture needs 4,000,000. The refused sizes are
// kept until take_wanted collects them, which also clears the record.
TEST(TextureMemory, RefusalsRecordWhatWasWanted) {
  auto memory = std::make_shared<TextureMemory>(budget_of(1 << 20, 1 << 20));
  auto refused = memory->reserve(1000, 1000);
  ASSERT_FALSE(refused);
  auto wanted = memory->take_wanted();
  EXPECT_EQ(wanted.gpu, 4'000'000u);
  EXPECT_EQ(memory->take_wanted().cpu, 0u) << "taken once";
  // The padded row is 2^34 bytes, and times nearly 2^32 rows it passes 64 bits at the first
  // product.
  EXPECT_EQ(memory->reserve(0xffffffff, 0xffffffff).error(), "Drawing texture staging size overflow");
  // With 2^29 rows the staging product is 2^63 and still fits; the 19 bytes a pixel then overflow,
  // so the later check answers with its own text.
  EXPECT_EQ(memory->reserve(0xffffffff, 1u << 29).error(), "Drawing texture host size overflow");
}

// A 1 x 1 lease costs 4,371 host bytes and 4 device bytes, little against 16 GiB, so the refusal
// comes from the count. The vector keeps the leases alive; without a clock, dropped ones would
// free their places at once.
TEST(TextureMemory, QueueOfLeasesAndRetirementsIsBounded) {
  auto memory = std::make_shared<TextureMemory>(budget_of(1ull << 34, 1ull << 34));
  std::vector<TextureLease> leases;
  for (std::size_t i = 0; i < kMaxTextureLeases; ++i) leases.push_back(std::move(*memory->reserve(1, 1)));
  EXPECT_EQ(memory->reserve(1, 1).error(), "Drawing texture ownership queue is full; waiting for GPU completion");
}

// The grant reaches the presenter through admit itself, which sets gpu_allowance and pool_admitted
// besides returning the limits. The presenter never loads a tile here, so the idle call has
// nothing to keep and the pool's reservation goes back to the budget.
TEST(DrawingMemory, AnIdleViewShrinksThePoolToWhatTheTilesOwn) {
  auto budget = budget_of(512ull << 20, 256ull << 20);
  DrawingMemory drawing(budget);
  tiles::Tiles presenter;
  content::CacheBudget cache;
  presenter.visible_bytes = 20 * kFullTileBytes;
  presenter.tile_peak = {6'029'312 + 258 * 258 * 38, kFullTileBytes};
  content::memory::Decision decision{{64ull << 20, 32ull << 20}, false, content::memory::BudgetState::Conservative};
  auto granted = drawing.admit(true, presenter, cache, decision, {});
  EXPECT_GE(granted.limits.gpu, (32ull << 20) + kFullTileBytes) << "at least the policy limit and one tile";
  EXPECT_EQ(presenter.gpu_allowance, granted.limits.gpu);
  EXPECT_TRUE(presenter.pool_admitted);
  EXPECT_EQ(drawing.pool().size(), 1u);

  granted = drawing.admit(false, presenter, cache, decision, {});
  EXPECT_EQ(granted.limits.gpu, 0u) << "nothing owned, nothing kept";
  EXPECT_FALSE(presenter.pool_admitted);
  EXPECT_EQ(drawing.pool().size(), 0u);
  EXPECT_EQ(budget->usage()->device_used, 0u);
}

TEST(Overview, RefusalsAndShadows) {
  gui::Context ctx(gui::shared_fonts());
  auto registry = std::make_shared<gui::TextureRegistry>();
  EXPECT_EQ(SheetTexture::overview(ctx, registry, rgb(0, 5), 64).error(),
            "Overview exceeds the graphics device texture limit");
  EXPECT_EQ(SheetTexture::overview(ctx, registry, rgb(65, 5), 64).error(),
            "Overview exceeds the graphics device texture limit");
  // A 4 x 4 image needs 48 bytes; 47 must be refused before anything is uploaded or registered.
  auto short_pixels = rgb(4, 4);
  short_pixels.pixels.pop_back();
  EXPECT_EQ(SheetTexture::overview(ctx, registry, short_pixels, 64).error(), "Invalid overview RGB pixels");

  {
    // A side equal to the limit of 64 is accepted; 65 above was not.
    auto texture = SheetTexture::overview(ctx, registry, rgb(64, 32), 64);
    ASSERT_TRUE(texture);
    EXPECT_FALSE(texture->lease()) << "no ledger in the context: no lease";
    EXPECT_EQ(registry->name(texture->id()), "overview");
    const auto fit = texture->image_rect({1, {}, true}, {{0, 0}, {30, 30}}, 1);
    EXPECT_FLOAT_EQ(fit.width(), 1.0f) << "fit keeps a 1-point minimum";
    // At two pixels a point the left edge must land on a multiple of half a point, which the 0.3
    // pan alone would not give.
    const auto at_one = texture->image_rect({1, {0.3f, 0}, false}, {{0, 0}, {101, 101}}, 2);
    EXPECT_FLOAT_EQ(at_one.min.x * 2, std::round(at_one.min.x * 2)) << "zoom 1 snaps to physical pixels";
  }
  EXPECT_EQ(registry->size(), 0u) << "the texture goes with its last handle";

  auto budget = budget_of(1ull << 30, 1ull << 30);
  auto memory = std::make_shared<TextureMemory>(budget);
  // Installing the memory in the context is what makes the next overview take a lease, with no
  // change to the call.
  memory->install(ctx);
  auto leased = SheetTexture::overview(ctx, registry, rgb(8, 8), 64);
  ASSERT_TRUE(leased && leased->lease());
  EXPECT_EQ(leased->lease()->reservation()->current_phase(), content::ReservationPhase::Allocated);
}

TEST(Overview, ShadowAlphaFromItsOpacity) {
  gui::Context ctx(gui::shared_fonts());
  auto registry = std::make_shared<gui::TextureRegistry>();
  auto texture = SheetTexture::overview(ctx, registry, rgb(8, 8), 64);
  ASSERT_TRUE(texture);
  std::vector<gui::RectShape> shadows;
  // Runs one whole frame around the given paint call and returns its shape count, so a shadow
  // shows up as one extra shape.
  auto shapes_of = [&](auto paint) {
    gui::RawInput input;
    auto out = ctx.run(input, [&](gui::Context& c) {
      gui::Painter p(&c, gui::LayerId{gui::Order::Background, gui::Id::from("o")}, {{0, 0}, {400, 400}});
      paint(p);
    });
    return out.shape_count;
  };
  // One shape (the image) without a shadow, two with one.
  EXPECT_EQ(shapes_of([&](gui::Painter& p) { texture->draw(p, {1, {}, true}, {{0, 0}, {200, 200}}, {0}); }), 1u);
  EXPECT_EQ(shapes_of([&](gui::Painter& p) {
              texture->draw(p, {1, {}, true}, {{0, 0}, {200, 200}}, {DrawingShadow{1 | (100 << 8) | (8 << 16) | (4u << 24)}});
            }),
            2u);
  // The second byte is 0 here and 100 in the case above; at zero no shadow shape may be added,
  // even though the packed value itself is not zero.
  EXPECT_EQ(shapes_of([&](gui::Painter& p) {
              texture->draw_preview_image(p, {{0, 0}, {200, 200}}, {DrawingShadow{1 | (0 << 8)}});
            }),
            1u);
}

TEST(Viewport, RegistersOncePerImage) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << device.error().display();
  gui::TextureRegistry registry;
  ModelViewport viewport;
  std::vector<std::uint8_t> px(16 * 4, 255);
  gpu::TextureDesc desc{4, 4};
  auto a = (*device)->create_texture(desc, std::as_bytes(std::span(px)));
  auto b = (*device)->create_texture(desc, std::as_bytes(std::span(px)));
  ASSERT_TRUE(a && b);
  register_viewport(ReportedImage{*a}, viewport, **device, registry);
  // A copy, since later calls overwrite viewport.texture and the old id is needed to check that it
  // left the registry.
  const auto first = viewport.texture;
  ASSERT_TRUE(first);
  register_viewport(ReportedImage{*a}, viewport, **device, registry);
  EXPECT_EQ(viewport.texture, first);
  EXPECT_EQ(registry.size(), 1u);
  // A different image replaces the registration instead of adding one, so the registry never grows
  // past one entry for this viewport.
  register_viewport(ReportedImage{*b}, viewport, **device, registry);
  EXPECT_NE(viewport.texture, first);
  EXPECT_FALSE(registry.contains(*first));
  register_viewport(ReportedImage{*b, false}, viewport, **device, registry);
  EXPECT_EQ(registry.size(), 1u) << "a weak handle counts as another image";
  // Reporting no image is the way to clear: both the id and the held image go, and the registry
  // ends empty.
  register_viewport(std::nullopt, viewport, **device, registry);
  EXPECT_FALSE(viewport.texture || viewport.image);
  EXPECT_EQ(registry.size(), 0u);
}
