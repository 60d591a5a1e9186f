// The window's sheet presenter on a GL device (EGL surfaceless) over the open
// project's own session: the shown sheet of a kit book is placed at 1:1, its
// tiles settle, and the painted pixels match the session's own tile raster.
#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <fstream>

#include <gui/harness.hpp>
#include <gui/renderer.hpp>
#include <thread>

#include "host/window_sheets.hpp"
#include "kit/app/sheet_book.hpp"
#include "vornet-gpu/device.hpp"
#include "kestrin_build_paths.hpp"
#include "kit/temp_env.hpp"
#include "vornet-image/png.hpp"
#include "vornet-sheets/memory.hpp"
#include "vornet-sheets/overview.hpp"
#include "vornet-sheets/tiles.hpp"

namespace {

using namespace app_test;
// The renderer's target, the canvas and the read-back all use this size, so the pixel loops below
// rely on it as the row stride. Pixel (3, 2) starts at byte (2 * 640 + 3) * 4 = 5132.
constexpr std::uint32_t kWidth = 640, kHeight = 400;

// What the frames of one test share. Each test declares it before its WindowSheets, which is built
// from the clock, registry and device here, so the sheets are destroyed first. Within the struct
// the renderer follows the device for the same reason.
struct Frames {
  std::shared_ptr<vornet::gpu::Device> device;
  std::unique_ptr<gui::GlRenderer> renderer;
  // One registry serves both sides: start() hands it to the renderer and the tests hand it to
  // WindowSheets, so a texture id the sheets draw with can be resolved when the frame is rendered.
  std::shared_ptr<gui::TextureRegistry> registry = std::make_shared<gui::TextureRegistry>();
  vornet::render::GpuCompletion clock;
  gui::Context ctx{gui::shared_fonts()};
  // Simulated seconds, advanced by 1/60 per frame however long the frame really takes. The tests'
  // deadlines run on steady_clock instead.
  double time = 0;

  // With `memory`, each frame starts with the host's memory step under it.
  std::optional<vornet::content::memory::Decision> memory;
  vornet::content::memory::Observation observation;

  // Runs one whole frame in the order the presenter is driven: the memory step, then prepare,
  // update and draw inside the interface pass, then acknowledge, render and release. Tiles arrive
  // over several frames, so callers repeat this until the sheets report settled.
  void frame(vornet::host::WindowSheets& sheets, const vornet::ui::SheetPlacement& placement) {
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
    // Submits the frame to the completion clock and completes it at once, so the release that
    // follows sees no frame outstanding. The lease test submits by hand after its last frame to
    // leave work pending.
    clock.complete(clock.submit());
    sheets.release_finished();
    time += 1.0 / 60;
  }
};

// GTEST_SKIP and ASSERT return from the function they stand in, so a helper cannot end the test
// itself. It reports the outcome and the caller acts on it: NoDevice skips, while Failed has
// already recorded its error and stops the test at ASSERT_EQ.
enum class Start { Ready, NoDevice, Failed };

// The headless device and the interface renderer the frames draw with.
Start start(Frames& f) {
  auto made = vornet::gpu::create_headless_device();
  // A machine without a device is no failure, but once there is a device, a renderer that cannot
  // be created is one.
  if (!made) return Start::NoDevice;
  f.device = std::shared_ptr<vornet::gpu::Device>(std::move(*made));
  auto renderer = gui::GlRenderer::create_on(*f.device, kWidth, kHeight, false);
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
  // Magenta shows where the sheet left a hole. Over white paper an unpainted pixel is off by 255
  // in green alone, 85 averaged over three channels, so even a modest gap lifts the mean above the
  // limit of 4.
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
  // The image rectangle takes the sheet's full level 0 size while the canvas stays at 640 x 400,
  // so a larger sheet runs past the canvas rather than being scaled to it.
  placement.image = {{0, 0}, {float(size.width), float(size.height)}};
  placement.canvas = {{0, 0}, {float(kWidth), float(kHeight)}};
  placement.pixels_per_sheet_pixel = 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends on success or at the deadline; the assertion after the loop tells the two apart and
  // prints the presenter's last failure, if it has one.
  while (!sheets.settled() && std::chrono::steady_clock::now() < end) {
    f.frame(sheets, placement);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(sheets.settled()) << sheets.last_failure().value_or("not settled");
  // One more frame after settling, so the pixels read back below come from a frame drawn wholly in
  // the settled state.
  f.frame(sheets, placement);
  const auto placed = sheets.placed_px();
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->width(), float(size.width));

  // The session's own first tile of level 0, against the painted pixels.
  const auto& project = *app.state().reader.project();
  // The session's lock is held just inside this lambda and released before the pixels are
  // compared. A failed lock is turned into a content error, so both ways of failing arrive in the
  // one result.
  vornet::content::Result<vornet::document::SharedRaster> tile = [&] {
    auto held = project.session->lock();
    if (!held) return vornet::content::Result<vornet::document::SharedRaster>(
        std::unexpected(vornet::content::Error(vornet::content::ErrorKind::Internal, held.error().text())));
    return (*held)->tile(project.displayed->index, plan->levels.front().id, 0, 0);
  }();
  // Two separate checks: the call may have returned an error, or succeeded with a null raster.
  ASSERT_TRUE(tile && *tile);
  const auto& raster = **tile;
  const auto pixels = f.renderer->read_pixels();
  // Compares just the area that tile, canvas and sheet have in common. A 512 x 512 tile of a 300 x
  // 700 sheet would be compared over 300 x 400.
  const std::uint32_t w = std::min({raster.width, kWidth, size.width});
  const std::uint32_t h = std::min({raster.height, kHeight, size.height});
  // Keeps the division for the mean below from dividing by zero.
  ASSERT_GT(w * h, 0u);
  double sum = 0;
  // The two buffers differ in layout: the frame has 4 bytes per pixel in rows of kWidth, the
  // raster 3 bytes per pixel in rows of its own width. Alpha is left out of the sum.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(int(pixels[(std::size_t(y) * kWidth + x) * 4 + c]) - int(raster.pixels[(std::size_t(y) * raster.width + x) * 3 + c]));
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
  for (const BudgetState state : {BudgetState::Conservative, BudgetState::Pressure}) {
    // Fresh frames, application and sheets for each state, so no tile made resident under the
    // first state can satisfy the checks for the second.
    Frames f;
    const Start started = start(f);
    if (started == Start::NoDevice) GTEST_SKIP() << "no EGL surfaceless OpenGL 4.5 here";
    ASSERT_EQ(started, Start::Ready);
    // The allowances are 192 MiB and 64 MiB, the same in both rounds; the state is what changes.
    f.memory = vornet::content::memory::Decision{{192u << 20, 64u << 20}, false, state};
    // The observation stays at normal pressure in both rounds, so the pressure in the second comes
    // from the decision alone.
    f.observation.pressure = vornet::content::memory::Pressure::Normal;

    application::Application app{application::State{reader::Reader(box_models())}};
    app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
    ASSERT_TRUE(settle(app));
    vornet::host::WindowSheets sheets(f.clock, f.registry, f.device->caps(), f.device, {});
    sheets.set_budget(vornet::content::PreparationBudget::create());
    ASSERT_TRUE(sheets.follow(app));
    const auto size = app.state().reader.shown_sheet()->display_size(0);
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
    // The allowance must lie strictly between 0 and UINT64_MAX, so neither an empty grant nor an
    // unlimited one passes, and the tiles in use must fit within it.
    EXPECT_GT(tiles.gpu_allowance, 0u);
    EXPECT_LT(tiles.gpu_allowance, UINT64_MAX) << "the pool granted a figure";
    EXPECT_GE(tiles.gpu_allowance, tiles.gpu_in_use()) << "resident tiles fit the grant";
    EXPECT_EQ(tiles.warming, state == BudgetState::Conservative);
    EXPECT_FALSE(tiles.resident.empty());
  }
}

TEST(WindowSheets, TheOverviewPlacesTheShownSheetAtItsFinestSize) {
  Frames f;
  const Start started = start(f);
  if (started == Start::NoDevice) GTEST_SKIP() << "no EGL surfaceless OpenGL 4.5 here";
  ASSERT_EQ(started, Start::Ready);

  application::Application app{application::State{reader::Reader(box_models())}};
  vornet::host::WindowSheets sheets(f.clock, f.registry, f.device->caps(), f.device, {});
  vornet::ui::SheetPlacement placement;
  placement.image = placement.canvas = {{0, 0}, {float(kWidth), float(kHeight)}};
  // A frame before any sheet is followed: prepare, update and draw have to cope with having
  // nothing to show.
  f.frame(sheets, placement);
  EXPECT_FALSE(sheets.overview()) << "no sheet shown: nothing to place";

  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(sheets.follow(app));
  f.frame(sheets, placement);
  const auto overview = sheets.overview();
  ASSERT_TRUE(overview) << "without an overview the canvas cannot place the sheet";
  const auto size = app.state().reader.shown_sheet()->display_size(0);
  // The second half of the pair is the sheet's level 0 size, whatever the size of the texture
  // named by the first half. The canvas places the sheet by it.
  EXPECT_EQ(overview->second.x, float(size.width));
  EXPECT_EQ(overview->second.y, float(size.height));
  EXPECT_TRUE(f.registry->contains(overview->first)) << "the canvas draws it through the registry";

  app.dispatch(cmd::ShowHome{});
  // The presenter learns of the new screen through follow(), whose false says that no sheet is
  // shown.
  EXPECT_FALSE(sheets.follow(app));
  EXPECT_FALSE(sheets.overview()) << "the home screen shows no sheet";
}

}  // namespace

namespace window_sheets_picture {

using namespace app_test;

// pdftoppm's rendering of the first page at exactly `w` x `h` pixels.
std::optional<std::vector<std::uint8_t>> reference_page(const std::filesystem::path& pdf, const std::filesystem::path& dir,
                                                        std::uint32_t w, std::uint32_t h) {
  const auto root = dir / "reference";
  // Giving both scales fixes the exact output size, whatever the page's proportions. With
  // -singlefile the output is named after the root plus .ppm, without a page number, which is the
  // name opened below.
  const std::string command = "pdftoppm -f 1 -l 1 -singlefile -scale-to-x " + std::to_string(w) + " -scale-to-y " +
                              std::to_string(h) + " '" + pdf.string() + "' '" + root.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(root.string() + ".ppm", std::ios::binary);
  std::string magic;
  std::uint32_t pw = 0, ph = 0;
  int maxval = 0;
  in >> magic >> pw >> ph >> maxval;
  // Exactly one whitespace byte separates the PPM header from the pixels. Left unread, it would
  // shift every channel by one and make the data a byte too long for the size check.
  in.get();
  // A file that could not be opened also ends here, since the magic then stays empty.
  if (magic != "P6" || pw != w || ph != h || maxval != 255) return std::nullopt;
  std::vector<std::uint8_t> rgb((std::istreambuf_iterator<char>(in)), {});
  // Rejects a truncated file, so the caller can index the whole page unchecked; 640 x 400 needs
  // 768000 bytes.
  if (rgb.size() != std::size_t(w) * h * 3) return std::nullopt;
  return rgb;
}

// The wren manual opened through the PDF helper, as the viewer opens it, or
// why this machine cannot.
std::expected<application::Application, std::string> open_manual() {
  const auto pdf = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "pdf" / "wren-assembly-manual.pdf";
  const auto helper = std::filesystem::path(KESTRIN_BUILD_DIR) / "lib" / "kestrin";
  // A missing manual or helper comes back as text, which the tests use as their reason to skip.
  if (!std::filesystem::exists(pdf) || !std::filesystem::exists(helper / "kestrin-pdf"))
    return std::unexpected("needs the wren manual and the PDF helper");
  const vornet::content::pdf::Launch launch{
      vornet_pdf::helper::HelperCommand{helper / "kestrin-pdf", {(helper / "libpdfium.so").string()}}, 8165};
  // Shared, because the opener below outlives this function's locals.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(read_file(pdf));
  auto faults = std::make_shared<Source::Faults>();
  application::Application app{application::State{reader::Reader(box_models())}};
  // The launch settings are captured by value, so the pointer passed on refers to the closure's
  // own copy and not to the local above.
  app.dispatch(cmd::BeginOpen{[bytes, faults, launch](const std::atomic<bool>&) {
                                return opening::content_with(std::make_unique<Source>(bytes, faults), &launch);
                              },
                              "manual.pdf"});
  // Returned with the opening perhaps still under way; both callers settle the application before
  // following it.
  return app;
}

// The picture worker: shortly after a PDF page is shown, its place holds a
// small picture of the whole page, which drawn where the sheet lies matches
// pdftoppm of the page at that size.
TEST(WindowSheets, TheOverviewBecomesASmallPictureOfTheSheet) {
  auto opened = open_manual();
  if (!opened) GTEST_SKIP() << opened.error();
  if (std::system("pdftoppm -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs pdftoppm";
  const auto pdf = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "pdf" / "wren-assembly-manual.pdf";
  Frames f;
  const Start started = start(f);
  if (started == Start::NoDevice) GTEST_SKIP() << "no EGL surfaceless OpenGL 4.5 here";
  ASSERT_EQ(started, Start::Ready);
  f.renderer->set_clear_color(gui::Color32{255, 0, 255, 255});
  kit::TempDir dir("kestrin-sheet-picture");
  application::Application& app = *opened;
  ASSERT_TRUE(settle(app));
  vornet::host::WindowSheets sheets(f.clock, f.registry, f.device->caps(), f.device, {});
  ASSERT_TRUE(sheets.follow(app)) << "the manual's first page is shown";

  // The whole page fitted into the canvas.
  const auto size = app.state().reader.shown_sheet()->display_size(0);
  // The tighter side decides: a 1000 x 2000 page gives min(0.64, 0.2) = 0.2 and is drawn at 200 x
  // 400.
  const float scale = std::min(float(kWidth) / float(size.width), float(kHeight) / float(size.height));
  // Rounding down keeps the page inside the canvas, and the same whole numbers size the drawn
  // image and the reference, so their pixels line up one to one.
  const auto w = std::uint32_t(std::floor(float(size.width) * scale)), h = std::uint32_t(std::floor(float(size.height) * scale));
  vornet::ui::SheetPlacement placement;
  placement.image = {{0, 0}, {float(w), float(h)}};
  placement.canvas = {{0, 0}, {float(kWidth), float(kHeight)}};
  placement.pixels_per_sheet_pixel = scale;

  // Frames that draw only the overview, as the canvas does under the tiles.
  auto overview_frame = [&] {
    // Unlike Frames::frame(), this neither updates nor draws the tiles, so the pixels read back
    // can come from nothing but the overview. Without one the frame stays magenta.
    gui::RawInput input;
    input.time = f.time;
    input.screen_rect = placement.canvas;
    auto out = f.ctx.run(input, [&](gui::Context& c) {
      sheets.prepare(c);
      if (auto o = sheets.overview()) {
        gui::Painter painter(&c, gui::LayerId{gui::Order::Background, gui::Id::from("overview")}, placement.canvas);
        // Draws the whole texture, with a white tint that leaves its colours as they are.
        painter.add(gui::ImageShape{placement.image, o->first, {{0, 0}, {1, 1}}, gui::Color32{255, 255, 255, 255}});
      }
    });
    sheets.acknowledge();
    f.renderer->render(out);
    f.time += 1.0 / 60;
    return f.renderer->read_pixels();
  };
  // Having an overview is not enough, since something else may stand in before the picture is
  // ready. The texture's name in the registry tells which one it is.
  auto is_picture = [&] {
    auto o = sheets.overview();
    return o && f.registry->name(o->first) == std::optional<std::string>("overview");
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::uint8_t> shown = overview_frame();
  while (!is_picture() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    shown = overview_frame();
  }
  ASSERT_TRUE(is_picture()) << "the page's picture never came";
  shown = overview_frame();  // the picture's pixels reach the renderer in this frame
  // Writes the frame for inspection when the variable is set. The directory must exist already,
  // and a failed write does not fail the test.
  if (const char* out = std::getenv("KESTRIN_SHEETS_PNG_DIR"))
    if (auto png = vornet::image::encode_png(shown, kWidth, kHeight, 4))
      std::ofstream(std::string(out) + "/overview.png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));

  auto reference = reference_page(pdf, dir.path(), w, h);
  ASSERT_TRUE(reference) << "pdftoppm failed";
  double sum = 0;
  std::uint64_t paper = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &shown[(std::size_t(y) * kWidth + x) * 4];
      const std::uint8_t* r = &(*reference)[(std::size_t(y) * w + x) * 3];
      // Counts pure white pixels for the blank check at the end. The mean alone could miss a blank
      // picture: black on 3% of a white page makes a difference of about 0.03 * 255 = 7.65, under
      // the limit of 10.
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++paper;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(p[c]) - int(r[c]));
    }
  const double mean = sum / (double(w) * h * 3);
  std::printf("overview against pdftoppm at %ux%u: mean absolute difference %.2f, paper-white share %.3f\n", w, h,
              mean, double(paper) / (double(w) * h));
  EXPECT_LT(mean, 10.0);
  EXPECT_LT(double(paper), 0.98 * double(w) * h) << "the overview is more than blank paper";
}

// With a budget the picture is an overview texture under the texture memory
// ledger: its lease holds a reservation in its second phase while the sheet
// is shown, and once the sheet goes away the reservation waits for the GPU to
// pass the frames that drew it, then returns to the budget.
TEST(WindowSheets, TheOverviewHoldsALeaseUntilTheGpuIsDone) {
  auto opened = open_manual();
  if (!opened) GTEST_SKIP() << opened.error();
  Frames f;
  const Start started = start(f);
  if (started == Start::NoDevice) GTEST_SKIP() << "no EGL surfaceless OpenGL 4.5 here";
  ASSERT_EQ(started, Start::Ready);
  application::Application& app = *opened;
  ASSERT_TRUE(settle(app));
  auto budget = vornet::content::PreparationBudget::create();
  vornet::host::WindowSheets sheets(f.clock, f.registry, f.device->caps(), f.device, {});
  sheets.set_budget(budget);
  ASSERT_TRUE(sheets.texture_memory());
  ASSERT_TRUE(sheets.follow(app));

  vornet::ui::SheetPlacement placement;
  placement.image = placement.canvas = {{0, 0}, {float(kWidth), float(kHeight)}};
  // Without a decision, frame() would skip the memory step altogether.
  f.memory = vornet::content::memory::Decision{{192u << 20, 64u << 20}, false, vornet::content::memory::BudgetState::Conservative};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!sheets.has_picture() && std::chrono::steady_clock::now() < end) {
    f.frame(sheets, placement);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(sheets.has_picture()) << sheets.last_failure().value_or("the picture never came");
  // Used just while the picture is shown; after the sheet goes away the checks ask the ledger
  // instead.
  const auto& lease = sheets.picture()->lease();
  ASSERT_TRUE(lease && lease->reservation()) << "the overview is reserved from the ledger";
  EXPECT_EQ(lease->reservation()->current_phase(), vornet::content::ReservationPhase::Allocated);
  const auto size = sheets.picture()->size();
  // The reservation covers exactly four bytes per pixel of the picture, 131072 for one of 256 x
  // 128, with nothing added for smaller levels.
  EXPECT_EQ(lease->reservation()->device(), std::uint64_t(4 * size.x * size.y));
  EXPECT_EQ(sheets.texture_memory()->leases(), 1u);
  EXPECT_EQ(f.registry->name(sheets.picture()->id()), std::optional<std::string>("overview"));

  // The GPU is two frames behind when the sheet goes away.
  app.dispatch(cmd::ShowHome{});
  EXPECT_FALSE(sheets.follow(app));
  EXPECT_FALSE(sheets.has_picture());
  // Two submissions left uncompleted stand for the frames in flight. Every frame of the loop was
  // completed at once, so without them the reservation would have nothing to wait for.
  const auto marker = f.clock.submit();
  f.clock.submit();
  sheets.memory_step(std::chrono::nanoseconds(0), f.observation, f.memory, false);
  // The lease leaves the count of live leases at once, while its reservation moves to the retiring
  // ones.
  EXPECT_EQ(sheets.texture_memory()->leases(), 0u);
  EXPECT_EQ(sheets.texture_memory()->retiring(), 1u) << "parked while the GPU may still draw it";
  // Completes the second submission, and with it the first. The next memory step is what notices
  // this and returns the reservation.
  f.clock.complete(marker + 1);
  sheets.memory_step(std::chrono::nanoseconds(0), f.observation, f.memory, false);
  EXPECT_EQ(sheets.texture_memory()->retiring(), 0u) << "returned once the GPU passed its frames";
}

}  // namespace window_sheets_picture
