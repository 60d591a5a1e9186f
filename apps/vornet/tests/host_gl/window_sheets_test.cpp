// The window's sheet presenter on a GL device (EGL surfaceless) over the open
// project's own session: the shown sheet of a kit book is placed at 1:1, its
// tiles settle, and the painted pixels match the session's own tile raster.
#include <gtest/gtest.h>

#include <cmath>

#include <gui/harness.hpp>
#include <gui/renderer.hpp>
#include <thread>

#include "host/window_sheets.hpp"
#include "sheet_book.hpp"
#include "vornet-gpu/device.hpp"

namespace {

using namespace app_test;
constexpr std::uint32_t kWidth = 640, kHeight = 400;

// What the frames of one test share. Members are destroyed in reverse order, so the renderer goes
// before the device. Tests declare their WindowSheets after this, so the sheets go before the
// clock and registry they were given.
struct Frames {
  std::shared_ptr<vornet::gpu::Device> device;
  std::unique_ptr<gui::GlRenderer> renderer;
  std::shared_ptr<gui::TextureRegistry> registry = std::make_shared<gui::TextureRegistry>();
  vornet::render::GpuCompletion clock;
  gui::Context ctx{gui::shared_fonts()};
  double time = 0;

  // With `memory`, each frame starts with the host's memory step under it.
  std::optional<vornet::content::memory::Decision> memory;
  vornet::content::memory::Observation observation;

  // Runs one whole frame in a fixed order: the optional memory step, then prepare, update and draw
  // inside the interface pass, then acknowledge, render and release. Time advances by 1/60 s a
  // frame, however long the frame really took.
  void frame(vornet::host::WindowSheets& sheets, const vornet::ui::SheetPlacement& placement) {
    // The step gets the simulated time in whole nanoseconds: 0 in the first frame, 16666666 in the
    // second.
    if (memory)
      sheets.memory_step(std::chrono::nanoseconds(std::int64_t(time * 1e9)), observation, *memory, true);
    gui::RawInput input;
    input.time = time;
    input.screen_rect = {{0, 0}, {float(kWidth), float(kHeight)}};
    auto out = ctx.run(input, [&](gui::Context& c) {
      sheets.prepare(c);
      (void)sheets.update(placement);
      gui::Painter painter(&c, gui::LayerId{gui::Order::Background, gui::Id::from("sheet")}, placement.canvas);
      sheets.draw(painter, placement);
    });
    sheets.acknowledge();
    renderer->render(out);
    // The submission is completed at once, so release_finished already sees this frame as
    // finished.
    clock.complete(clock.submit());
    sheets.release_finished();
    time += 1.0 / 60;
  }
};

// NoDevice makes a test skip. Failed has already recorded its reason, and the caller's assertion
// on Ready then ends the test.
enum class Start { Ready, NoDevice, Failed };

// The headless device and the interface renderer the frames draw with.
Start start(Frames& f) {
  auto made = vornet::gpu::create_headless_device();
  if (!made) return Start::NoDevice;
  f.device = std::shared_ptr<vornet::gpu::Device>(std::move(*made));
  auto renderer = gui::GlRenderer::create_current(kWidth, kHeight, false);
  // ADD_FAILURE is used because the ASSERT macros need a function that returns void.
  if (!renderer) {
    ADD_FAILURE() << renderer.error();
    return Start::Failed;
  }
  f.renderer = std::move(*renderer);
  f.renderer->set_registry(f.registry);
  return Start::Ready;
}

TEST(WindowSheets, ShownSheetSettlesAndMatchesTheSessionsTiles) {
  Frames f;
  const Start started = start(f);
  if (started == Start::NoDevice) GTEST_SKIP() << "no EGL surfaceless OpenGL 4.5 here";
  ASSERT_EQ(started, Start::Ready);
  // Magenta makes unpainted areas show in the comparison: against a white sheet the three colours
  // differ by 0, 255 and 0, a mean of 85 where less than 4 is required.
  f.renderer->set_clear_color(gui::Color32{255, 0, 255, 255});

  application::Application app{application::State{reader::Reader(box_models())}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  ASSERT_TRUE(settle(app));
  vornet::host::WindowSheets sheets(f.clock, f.registry, f.device->caps(), f.device, {});
  ASSERT_TRUE(sheets.follow(app)) << "the book's first sheet is shown";

  // The sheet's level 0 at one screen pixel per sheet pixel from the top left.
  const auto& plan = app.state().reader.shown_sheet();
  const auto size = plan->display_size(0);
  vornet::ui::SheetPlacement placement;
  placement.image = {{0, 0}, {float(size.width), float(size.height)}};
  placement.canvas = {{0, 0}, {float(kWidth), float(kHeight)}};
  placement.pixels_per_sheet_pixel = 1;
  // The limit is real time, unlike the frames' simulated time, so a sheet that never settles fails
  // the assertion below instead of hanging the test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!sheets.settled() && std::chrono::steady_clock::now() < end) {
    f.frame(sheets, placement);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(sheets.settled()) << sheets.last_failure().value_or("not settled");
  // One more frame, so that the placement and pixels read below come from a frame begun with the
  // tiles already settled.
  f.frame(sheets, placement);
  const auto placed = sheets.placed_px();
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->width(), float(size.width));

  // The session's own first tile of level 0, against the painted pixels.
  const auto& project = *app.state().reader.project();
  // The session's mutex is held only for the tile call; the comparison runs after it is released.
  vornet::content::Result<vornet::document::SharedRaster> tile = [&] {
    std::lock_guard lock(project.session->mutex);
    return project.session->session.tile(project.displayed->index, plan->levels.front().id, 0, 0);
  }();
  ASSERT_TRUE(tile && *tile);
  const auto& raster = **tile;
  const auto pixels = f.renderer->read_pixels();
  // Only the area that the tile, the window and the sheet all cover is compared. A 512x512 tile of
  // a larger sheet, for example, would give 512x400.
  const std::uint32_t w = std::min({raster.width, kWidth, size.width});
  const std::uint32_t h = std::min({raster.height, kHeight, size.height});
  // An empty area would make the mean below divide by zero.
  ASSERT_GT(w * h, 0u);
  // Painted pixels take four bytes and raster pixels three, hence the two strides; alpha is left
  // out. Painted pixel (2, 1) starts at byte (640 + 2) * 4 = 2568.
  double sum = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(int(pixels[(std::size_t(y) * kWidth + x) * 4 + c]) - int(raster.pixels[(std::size_t(y) * raster.width + x) * 3 + c]));
  // This is the mean per colour byte, on a scale of 0 to 255. Over 512x400 pixels the differences
  // must add up to less than 2457600, so slight rounding passes but a wrong or missing picture
  // stands out.
  const double mean = sum / (double(w) * h * 3);
  EXPECT_LT(mean, 4.0) << "mean absolute difference over " << w << "x" << h;

  // A shown model gives the sheet up: nothing is placed any more.
  sheets.pause();
  EXPECT_FALSE(sheets.placed_px());
}

// The memory step admits the shown sheet's tiles through the drawing pool:
// the tiles settle within the granted allowances, and under pressure the
// visible tiles still settle while warming stays off.
TEST(WindowSheets, MemoryStepAdmitsTheShownSheet) {
  using vornet::content::memory::BudgetState;
  // Each state gets its own frames, application and sheets, so no tiles carry over. A skip leaves
  // the whole test, not just this round.
  for (const BudgetState state : {BudgetState::Conservative, BudgetState::Pressure}) {
    Frames f;
    const Start started = start(f);
    if (started == Start::NoDevice) GTEST_SKIP() << "no EGL surfaceless OpenGL 4.5 here";
    ASSERT_EQ(started, Start::Ready);
    // Setting the decision turns on the memory step in frame(). Its two figures are 201326592 and
    // 67108864 in both rounds; only the state differs.
    f.memory = vornet::content::memory::Decision{{192u << 20, 64u << 20}, false, state};
    // The observation stays Normal even in the Pressure round, so what changes there comes from
    // the decision's state alone.
    f.observation.pressure = vornet::content::memory::Pressure::Normal;

    application::Application app{application::State{reader::Reader(box_models())}};
    app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
    ASSERT_TRUE(settle(app));
    vornet::host::WindowSheets sheets(f.clock, f.registry, f.device->caps(), f.device, {});
    sheets.set_budget(vornet::content::PreparationBudget::create());
    ASSERT_TRUE(sheets.follow(app));
    const auto size = app.state().reader.shown_sheet()->display_size(0);
    // The pixel scale keeps its default, as this test compares no pixels.
    vornet::ui::SheetPlacement placement;
    placement.image = {{0, 0}, {float(size.width), float(size.height)}};
    placement.canvas = {{0, 0}, {float(kWidth), float(kHeight)}};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sheets.settled() && std::chrono::steady_clock::now() < end) {
      f.frame(sheets, placement);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(sheets.settled()) << int(state) << " " << sheets.last_failure().value_or("not settled");
    f.frame(sheets, placement);
    const auto& tiles = sheets.tiles();
    EXPECT_TRUE(tiles.pool_admitted);
    EXPECT_EQ(tiles.budget_state, state);
    // A figure above zero and below the largest 64-bit value shows that a real limit was set.
    EXPECT_GT(tiles.gpu_allowance, 0u);
    EXPECT_LT(tiles.gpu_allowance, UINT64_MAX) << "the pool granted a figure";
    EXPECT_GE(tiles.gpu_allowance, tiles.gpu_in_use()) << "resident tiles fit the grant";
    EXPECT_EQ(tiles.warming, state == BudgetState::Conservative);
    EXPECT_FALSE(tiles.resident.empty());
  }
}

// Follows the overview through three stages: no book open, a sheet shown, and back on the home
// screen. The size it reports must be that of the sheet's level 0, not of the canvas.
TEST(WindowSheets, TheOverviewPlacesTheShownSheetAtItsFinestSize) {
  Frames f;
  const Start started = start(f);
  if (started == Start::NoDevice) GTEST_SKIP() << "no EGL surfaceless OpenGL 4.5 here";
  ASSERT_EQ(started, Start::Ready);

  application::Application app{application::State{reader::Reader(box_models())}};
  vornet::host::WindowSheets sheets(f.clock, f.registry, f.device->caps(), f.device, {});
  vornet::ui::SheetPlacement placement;
  placement.image = placement.canvas = {{0, 0}, {float(kWidth), float(kHeight)}};
  // A frame must also work before any sheet has been followed.
  f.frame(sheets, placement);
  EXPECT_FALSE(sheets.overview()) << "no sheet shown: nothing to place";

  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(sheets.follow(app));
  // The overview is read after a frame, once prepare and update have run for the new sheet.
  f.frame(sheets, placement);
  const auto overview = sheets.overview();
  ASSERT_TRUE(overview) << "without an overview the canvas cannot place the sheet";
  const auto size = app.state().reader.shown_sheet()->display_size(0);
  EXPECT_EQ(overview->second.x, float(size.width));
  EXPECT_EQ(overview->second.y, float(size.height));
  EXPECT_TRUE(f.registry->contains(overview->first)) << "the canvas draws it through the registry";

  app.dispatch(cmd::ShowHome{});
  // No frame runs after this call: follow alone must drop the overview.
  EXPECT_FALSE(sheets.follow(app));
  EXPECT_FALSE(sheets.overview()) << "the home screen shows no sheet";
}

}  // namespace
