// Opens the shared samples through commands, as the host would, and walks the
// main paths of each.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <fmt/core.h>

#include "kit/app/app_fixture.hpp"
#include "vornet-base/log.hpp"
#include "kit/app/skp_models.hpp"
#include "kit/bimx_book.hpp"
#include "kit/app/model_fixture.hpp"
#include "kit/app/sheet_book.hpp"
#include "vornet-app/sheet_queries.hpp"
#include "kit/temp_env.hpp"
#include "vornet-app/sheet_export.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-view/scene/show.hpp"
#include "kestrin_build_paths.hpp"
#include "vornet-app/session_lock.hpp"

namespace driver_test {

using namespace app_test;
using application::Application;
using application::State;
namespace cmd = application::command;

namespace {

// The PDF helper as the build places it; none when it was not built.
std::optional<content::pdf::Launch> pdf_helper() {
  const auto dir = std::filesystem::path(KESTRIN_BUILD_DIR) / "lib" / "kestrin";
  if (!std::filesystem::exists(dir / "kestrin-pdf")) return std::nullopt;
  return content::pdf::Launch{vornet_pdf::helper::HelperCommand{dir / "kestrin-pdf", {(dir / "libpdfium.so").string()}},
                              8165};
}

reader::Opener pdf_opener(std::vector<std::uint8_t> bytes, content::pdf::Launch launch) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return [shared, launch](const std::atomic<bool>&) {
    return opening::content_with(std::make_unique<Source>(shared, std::make_shared<Source::Faults>()), &launch);
  };
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Writes one export on its job and waits for the runner's answer.
reader::sheet_export::Runner::Result exported(reader::sheet_export::SheetExport request, const std::filesystem::path& path) {
  reader::sheet_export::Runner runner;
  if (auto started = runner.start(std::move(request), path, nullptr); !started) return std::unexpected(started.error());
  while (true) {
    if (auto done = runner.poll()) return *done;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  if (bytes.size() < 24) return {0, 0};
  auto be = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
  };
  return {be(16), be(20)};
}

}  // namespace

TEST(Driver, OpensEverySketchUpSampleToAPresentedModel) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::is_directory(*dir / "skp")) GTEST_SKIP() << "no samples";
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  Application app(State{reader::Reader(skp_models(bytes))});
  std::set<std::string> presented;
  for (const auto& file : std::filesystem::directory_iterator(*dir / "skp")) {
    SCOPED_TRACE(file.path().filename().string());
    *bytes = read_file(file.path());
    app.dispatch(cmd::BeginOpen{opener(*bytes), file.path().filename().string()});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    const auto& state = app.state();
    if (state.model_view) {
      presented.insert(file.path().filename().string());
      ASSERT_TRUE(state.reader.shown_model());
      EXPECT_TRUE(state.reader.status().text().starts_with("3D / fitted camera: "));
      ASSERT_EQ(state.places.size(), 1u);
      EXPECT_TRUE(state.places[0].model);
    } else {
      // Files that are no SketchUp model, or that the SketchUp reader cannot
      // read yet, end in a failure with its code, and the viewer goes on.
      EXPECT_TRUE(state.reader.status().reason()) << state.reader.status().text();
    }
  }
  EXPECT_TRUE(presented.contains("2021_lc.skp"));
  EXPECT_FALSE(presented.contains("not_a_sketchup_file.skp"));
}

TEST(Driver, ModelAndSheetHandOverAndABudgetRefusal) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::exists(*dir / "skp" / "2021_lc.skp")) GTEST_SKIP() << "no samples";
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(read_file(*dir / "skp" / "2021_lc.skp"));
  auto refuse = std::make_shared<bool>(false);
  auto models = skp_models(bytes);
  Application app(State{reader::Reader([models, refuse](content::ContentSession& s, std::uint64_t e,
                                                        const std::atomic<bool>& c, const reader::ModelProgress& p)
                                                           -> std::expected<view::ResidentModel, Failure> {
    if (*refuse) return std::unexpected(Failure(FailureCode::LimitResource).with_cause("model exceeds the budget"));
    return models(s, e, c, p);
  })});
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(book)), "house.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& state = app.state();
  const auto sheet = state.reader.project()->displayed->index;
  std::uint64_t model = 0;
  for (const auto& row : state.reader.project()->rows) {
    if (row.kind == reader::Row::Kind::Model) model = row.entry;
  }

  // A model read gives up the displayed sheet and waits for its release.
  app.dispatch(cmd::SelectEntry{model});
  app.dispatch(cmd::ActivateEntry{});
  EXPECT_EQ(state.reader.handover(), 0);
  EXPECT_FALSE(state.reader.shown_sheet());
  app.prepare();
  EXPECT_TRUE(state.reader.opening());  // still queued: nothing starts before the release
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  EXPECT_TRUE(state.model_view);
  EXPECT_EQ(state.places.size(), 2u);

  // Opening the sheet gives up the shown model: the model view is left at once.
  app.dispatch(cmd::SelectEntry{sheet});
  app.dispatch(cmd::ActivateEntry{});
  EXPECT_EQ(state.reader.handover(), 1);
  EXPECT_FALSE(state.model_view);
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(state.reader.shown_sheet());

  // Back to the model, which the budget now refuses: the failure shows and the
  // sheet stays open.
  *refuse = true;
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  EXPECT_EQ(state.reader.status().reason(), std::optional<std::string_view>("limit.resource"));
  EXPECT_FALSE(state.model_view);
  EXPECT_TRUE(state.reader.project());
}

TEST(Driver, WalksABookThroughCommands) {
  kit::TempDir home("kestrin-app-home");
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}, {.seed = 2, .number = "A-2", .name = "Section"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  for (auto container : {kit::book::bxpk(book), kit::book::bxcn(book)}) {
    Application app(State{});
    app.dispatch(cmd::ShowHome{});
    app.dispatch(cmd::BeginOpen{opener(container), "house.bimx"});
    ASSERT_TRUE(settle(app));
    const auto& state = app.state();
    ASSERT_TRUE(state.reader.shown_sheet());
    EXPECT_EQ(state.reader.status().text(), "Plan / 600 x 400 source px / progressive detail");

    const view::sheet::ViewMetrics metrics{{600, 400}, {320, 240}, 1};
    app.dispatch(cmd::ConstrainSheetView{metrics});
    app.dispatch(cmd::SheetView{cmd::ZoomAt{{100, 100}, 2}});
    app.dispatch(cmd::SheetView{cmd::Pan{{-30, 10}}});
    EXPECT_FALSE(state.sheet_view.fitted);
    app.dispatch(cmd::SheetView{cmd::Fit{}});
    EXPECT_TRUE(state.sheet_view.fitted);

    app.dispatch(cmd::ShowAdjacentSheet{0});
    ASSERT_TRUE(settle(app));
    app.dispatch(cmd::NavigateHistory{1});
    ASSERT_TRUE(settle(app));
    app.dispatch(cmd::NavigateHistory{0});
    ASSERT_TRUE(settle(app));
    EXPECT_EQ(state.place_index, 1u);

    app.dispatch(cmd::ShowHome{});
    EXPECT_TRUE(state.home);
    EXPECT_FALSE(state.reader.project());
    EXPECT_TRUE(app.state().reader.idle());
  }
  // Nothing was written where the user keeps files.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// The wren manual cut after 60 kB: the engine rebuilt the file, which the log
// keeps, and the first page, whose content was lost, fails the opening as
// damaged content. The whole manual logs nothing of the kind.
TEST(Driver, APdfCutShortIsLoggedAsRebuiltAndItsLostFirstPageFailsTheOpening) {
  const auto dir = kit::samples_dir();
  const auto launch = pdf_helper();
  if (!dir || !std::filesystem::exists(*dir / "pdf" / "wren-assembly-manual.pdf") || !launch)
    GTEST_SKIP() << "no samples or PDF helper";
  const auto whole = read_file(*dir / "pdf" / "wren-assembly-manual.pdf");
  std::vector<std::string> rebuilt;
  set_log_sink([&](LogLevel level, std::string_view message, const std::vector<LogField>& fields) {
    if (level != LogLevel::Warn || message.find("rebuilt") == std::string_view::npos) return;
    std::string text(message);
    for (const auto& f : fields) text += " " + f.name + "=" + f.value;
    rebuilt.push_back(std::move(text));
  });
  Application app(State{});
  app.dispatch(cmd::BeginOpen{pdf_opener(whole, *launch), "wren.pdf"});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  EXPECT_TRUE(app.state().reader.shown_sheet());
  EXPECT_TRUE(rebuilt.empty());

  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 60'000);
  app.dispatch(cmd::BeginOpen{pdf_opener(cut, *launch), "cut.pdf"});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  set_log_sink({});
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0], "PDF structure was damaged and rebuilt by scanning the file source=cut.pdf pages=9");
  const auto& failure = app.state().reader.last_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), FailureCode::ContentDamaged);
  EXPECT_NE(failure->text().find("page 1"), std::string::npos) << failure->text();

  // A page that survived is shown; asking for a lost one fails, and the
  // browser's selection goes back to the page on screen, the one the title
  // names, rather than staying on the row whose read failed.
  const auto& reader = app.state().reader;
  const auto& rows = reader.project()->rows;
  std::optional<std::uint64_t> shown, lost;
  for (std::uint64_t k = 0; k < rows.size() && !(shown && lost); ++k) {
    app.dispatch(cmd::SelectEntry{k});
    app.dispatch(cmd::ActivateEntry{});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    const auto& displayed = reader.project()->displayed;
    if (displayed && displayed->index == rows[k].entry) shown = shown.value_or(k);
    else lost = lost.value_or(k);
  }
  ASSERT_TRUE(shown && lost) << "the cut file should keep some pages and lose others";
  app.dispatch(cmd::SelectEntry{*shown});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  app.dispatch(cmd::SelectEntry{*lost});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  EXPECT_EQ(reader.last_failure()->kind(), FailureCode::ContentDamaged);
  ASSERT_TRUE(reader.project()->displayed.has_value());
  EXPECT_EQ(reader.project()->displayed->index, rows[*shown].entry);
  EXPECT_EQ(reader.selection(), shown);
}

TEST(Driver, WalksTheSamplePdfsThroughTheHelper) {
  const auto dir = kit::samples_dir();
  const auto launch = pdf_helper();
  if (!dir || !std::filesystem::is_directory(*dir / "pdf") || !launch) GTEST_SKIP() << "no samples or PDF helper";
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::directory_iterator(*dir / "pdf")) {
    if (f.path().extension() == ".pdf") files.push_back(f.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  Application app(State{});
  for (const auto& file : files) {
    const auto name = file.filename().string();
    SCOPED_TRACE(name);
    app.dispatch(cmd::BeginOpen{pdf_opener(read_file(file), *launch), name});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    const auto& state = app.state();
    ASSERT_TRUE(state.reader.project()) << state.reader.status().text();
    const auto& rows = state.reader.project()->rows;
    ASSERT_GE(rows.size(), 2u);
    // A page without a label of its own carries its place among the pages,
    // which the list names it by.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].name.empty()) continue;
      ASSERT_TRUE(rows[i].page) << "page " << i + 1;
      EXPECT_EQ(*rows[i].page, (vornet::app::reader::Row::Page{i + 1, rows.size()}));
    }
    // The first page is presented, and the opened file is remembered.
    ASSERT_TRUE(state.reader.shown_sheet());
    const auto first = state.reader.project()->displayed->index;
    EXPECT_EQ(first, 0u);
    const auto size = state.reader.shown_sheet()->display_size(0);
    EXPECT_EQ(state.reader.status().text(),
              fmt::format("Plan / {} x {} source px / progressive detail", size.width, size.height));
    EXPECT_FALSE(state.home);

    // Zoom in at a point, pan, and fit again.
    const view::sheet::ViewMetrics metrics{{float(size.width), float(size.height)}, {800, 600}, 1};
    app.dispatch(cmd::ConstrainSheetView{metrics});
    app.dispatch(cmd::SheetView{cmd::StepZoom{true}});
    EXPECT_FALSE(state.sheet_view.fitted);
    const float zoomed = state.sheet_view.zoom;
    app.dispatch(cmd::SheetView{cmd::ZoomAt{{200, 150}, 2}});
    EXPECT_GT(state.sheet_view.zoom, zoomed);
    const auto before = state.sheet_view.offset;
    app.dispatch(cmd::SheetView{cmd::Pan{{-120, 80}}});
    EXPECT_NE(state.sheet_view.offset, before);
    EXPECT_EQ(state.places.back().sheet_view, state.sheet_view);  // the history follows the view

    // The next page, then back to the first with its view kept.
    const auto kept = state.sheet_view;
    app.dispatch(cmd::ShowAdjacentSheet{0});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    EXPECT_EQ(state.reader.project()->displayed->index, 1u);
    EXPECT_TRUE(state.sheet_view.fitted);
    app.dispatch(cmd::NavigateHistory{1});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    EXPECT_EQ(state.reader.project()->displayed->index, first);
    EXPECT_EQ(state.sheet_view, kept);
    app.dispatch(cmd::SheetView{cmd::Fit{}});
    EXPECT_TRUE(state.sheet_view.fitted);

    // A rectangle cut out at its own size matches the page's source tile.
    const cutout::Request rect{100, 120, 356, 248, first, 256, 128};
    cutout::Answer answer = cutout::Pending{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::holds_alternative<cutout::Pending>(answer) && std::chrono::steady_clock::now() < end) {
      answer = app.cutout(rect, std::nullopt);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(std::holds_alternative<cutout::Shared>(answer));
    const auto& cut = *std::get<cutout::Shared>(answer);
    ASSERT_EQ(cut.width, 256u);
    {
      const auto& session = state.reader.project()->session;
      auto held = session->lock();
      ASSERT_TRUE(held);
      const auto& plan = *state.reader.shown_sheet();
      auto tile = (*held)->tile(first, plan.levels.front().id, 0, 0);
      ASSERT_TRUE(tile) << tile.error().display();
      std::size_t differing = 0;
      for (std::uint32_t y = 0; y < rect.height; ++y) {
        for (std::uint32_t x = 0; x < rect.width * 3; ++x) {
          const auto a = cut.pixels[(std::size_t{y} * rect.width) * 3 + x];
          const auto b = (*tile)->pixels[(std::size_t{y + rect.top} * (*tile)->width + rect.left) * 3 + x];
          differing += a != b;
        }
      }
      EXPECT_EQ(differing, 0u);
    }
    // Outside the page the cut-out is refused with the rectangle's reason.
    auto refused = app.cutout({0, 0, size.width + 1, 10, first, 10, 10}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Failure>(refused));
    EXPECT_EQ(std::get<Failure>(refused).code(), "source.unavailable");

  }
  app.dispatch(cmd::ShowHome{});
  EXPECT_FALSE(app.state().reader.project());
}

// Exports read every tile of a page at the full 600 dpi level through the
// helper (130 tiles a page), so one sample page is exported as a PNG and one
// as a PDF set; sets of several pages are written from kit books elsewhere.
TEST(Driver, ExportsSamplePdfPagesThroughJobs) {
  const auto dir = kit::samples_dir();
  const auto launch = pdf_helper();
  // The shared-mime-info sample: its first page is 609.714 points wide.
  std::filesystem::path file;
  if (dir && std::filesystem::is_directory(*dir / "pdf")) {
    for (const auto& e : std::filesystem::directory_iterator(*dir / "pdf")) {
      if (e.path().filename().string().starts_with("shared-mime-info")) file = e.path();
    }
  }
  if (file.empty() || !launch) GTEST_SKIP() << "no samples or PDF helper";
  kit::TempDir out("kestrin-driver-export");
  Application app(State{});
  app.dispatch(cmd::BeginOpen{pdf_opener(read_file(file), *launch), file.filename().string()});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  const auto& state = app.state();
  ASSERT_TRUE(state.reader.shown_sheet()) << state.reader.status().text();
  const auto size = state.reader.shown_sheet()->display_size(0);
  namespace ex = reader::sheet_export;

  // One page as PNG at the page's full size.
  const auto png = out.path() / "page.png";
  auto sheet = ex::export_sheet(state.reader, 0, ex::SheetFormat::Png);
  ASSERT_TRUE(sheet);
  auto details = sheet->details();
  ASSERT_TRUE(details) << details.error().text();
  EXPECT_EQ(details->width, size.width);
  auto done = exported(*sheet, png);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(png_size(png), std::make_pair(details->width, details->height));
  const auto pdf_details = ex::export_sheet(state.reader, 0, ex::SheetFormat::Pdf)->details();
  ASSERT_TRUE(pdf_details);
  EXPECT_NEAR(pdf_details->page[0], 609.714, 1.0);

  // The second page as a PDF set: part of the document, so no outline.
  const auto set = out.path() / "set.pdf";
  auto request = ex::export_set(state.reader, std::vector<std::uint64_t>{1}, {});
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->complete);
  EXPECT_EQ(request->title, file.filename().string());
  done = exported(*request, set);
  ASSERT_TRUE(done) << done.error().text();
  const auto written = read_file(set);
  ASSERT_GT(written.size(), 8u);
  EXPECT_EQ(std::string(written.begin(), written.begin() + 5), "%PDF-");
  EXPECT_EQ(std::string(written.begin(), written.end()).find("/Outlines"), std::string::npos);
  // The same name again is refused at once and the file stays as it was.
  auto again = exported(*request, set);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "export.destination.unavailable");
  EXPECT_EQ(read_file(set), written);
  if (run("for t in qpdf pdfinfo; do command -v $t; done | wc -l").find('2') != std::string::npos) {
    const auto check = run("qpdf --check " + set.string() + " 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    const auto info = run("pdfinfo " + set.string());
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_EQ(run("qpdf --show-npages " + set.string() + " 2>&1"), "1\n");
  }
  // The viewer went on showing the page meanwhile.
  EXPECT_TRUE(state.reader.shown_sheet());
  EXPECT_EQ(state.reader.status().text(),
            fmt::format("Plan / {} x {} source px / progressive detail", size.width, size.height));
}

// The kit book's whole walk: a sheet with links, labels and a placed drawing,
// and a model (a room with element 500 standing in it, three tags and a site)
// that the linked drawing and the element lead to.
namespace {

reader::ModelSource room_with_wall() {
  auto budget = content::PreparationBudget::create();
  return [budget](content::ContentSession&, std::uint64_t entry,
                  const std::atomic<bool>&, const reader::ModelProgress&) -> std::expected<view::ResidentModel, Failure> {
    auto geometry = room(false, 3);
    kit::model::MeshBuilder b;
    b.box({2, 2, 0}, {4, 4, 1}, true);
    b.mesh.element_id = id_of(500);
    b.mesh.mesh_id = id_of(500);
    geometry.meshes.push_back(std::move(b.mesh));
    geometry.model_index = entry;
    auto held = budget->reserve(1);
    if (!held) return std::unexpected(Failure::from(held.error()));
    view::SceneTags tags;
    tags.names = {"Walls", "Roof", "Furniture"};
    tags.groups = {{{0}, {}}, {{1}, {}}, {{2}, {}}};
    model::ProjectLocation site;
    site.coordinates = model::Coordinates{47.5, 19.04};
    site.north = 0;
    site.utc_offset = 60;
    site.city = "Budapest";
    view::ResidentModel resident{std::move(geometry), std::move(*held), {}, {}, std::move(tags), std::move(site)};
    resident.sky_visibility = false;
    return resident;
  };
}

std::string refusal_of(const Application& app) {
  const auto& r = app.state().reader.last_refusal();
  return r ? r->text() : std::string();
}

std::uint64_t shown_entry(const Application& app) { return app.state().reader.project()->displayed->index; }

}  // namespace

TEST(Driver, WalksTheKitBookThroughEveryMainPath) {
  kit::TempDir home("kestrin-driver-home");
  kit::TempDir out("kestrin-driver-out");
  Application app(State{bc7_reader(room_with_wall())});
  const auto& state = app.state();
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  EXPECT_TRUE(state.reader.status().text().starts_with("Opening ")) << state.reader.status().text();
  ASSERT_TRUE(settle(app));
  const auto ground = row_of(app, 1), detail = row_of(app, 2), model = row_of(app, 1000);
  ASSERT_TRUE(state.reader.shown_sheet());
  ASSERT_EQ(shown_entry(app), ground);
  const auto size = state.reader.shown_sheet()->display_size(0);
  EXPECT_EQ(state.reader.status().text(),
            fmt::format("Plan / {} x {} source px / progressive detail", size.width, size.height));
  EXPECT_FALSE(state.home);
  ASSERT_EQ(state.places.size(), 1u);

  // Zoom in at a point and pan; the history keeps the view with the place.
  const view::sheet::ViewMetrics metrics{{float(size.width), float(size.height)}, {800, 600}, 1};
  app.dispatch(cmd::ConstrainSheetView{metrics});
  EXPECT_TRUE(state.sheet_view.fitted);
  const float fitted = state.sheet_view.zoom;
  app.dispatch(cmd::SheetView{cmd::ZoomAt{{200, 150}, 2}});
  EXPECT_GT(state.sheet_view.zoom, fitted);
  const auto zoomed = state.sheet_view.offset;
  app.dispatch(cmd::SheetView{cmd::Pan{{-40, 25}}});
  EXPECT_NE(state.sheet_view.offset, zoomed);
  EXPECT_FALSE(state.sheet_view.fitted);
  EXPECT_EQ(state.places.back().sheet_view, state.sheet_view);
  const auto ground_view = state.sheet_view;

  // Measure one distance on the paper scale, then leave measuring.
  namespace ms = view::measure;
  app.dispatch(cmd::Measure{ms::edit::Mode{true}});
  EXPECT_TRUE(state.sheet_tools.measuring.active);
  EXPECT_FALSE(application::sheet_links_interactive(app));
  app.dispatch(cmd::Measure{ms::edit::SetScale{ms::Scale{ms::Scale::Paper{}}}});
  app.dispatch(cmd::Measure{ms::edit::AddPoint{{10, 10}}});
  app.dispatch(cmd::Measure{ms::edit::AddPoint{{110, 10}}});
  app.dispatch(cmd::Measure{ms::edit::Finish{}});
  ASSERT_TRUE(application::finished_measurements(app, ground));
  EXPECT_EQ(application::finished_measurements(app, ground)->measurements.size(), 1u);
  app.dispatch(cmd::Measure{ms::edit::Mode{false}});
  EXPECT_FALSE(state.sheet_tools.measuring.active);
  EXPECT_TRUE(application::sheet_links_interactive(app));

  // Follow the link to the detail sheet: it opens framed on the drawing.
  app.dispatch(cmd::FollowSheetLink{ground, 0});
  EXPECT_EQ(refusal_of(app), "");
  ASSERT_TRUE(settle(app));
  ASSERT_EQ(shown_entry(app), detail);
  EXPECT_TRUE(state.reader.status().text().starts_with("Plan / "));
  app.dispatch(cmd::ConstrainSheetView{metrics});
  EXPECT_FALSE(state.sheet_tools.framing);
  EXPECT_FALSE(state.sheet_view.fitted);
  EXPECT_EQ(state.places.size(), 2u);

  // Back returns to the plan with its zoom and pan; forward to the detail.
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(shown_entry(app), ground);
  EXPECT_EQ(state.sheet_view, ground_view);
  EXPECT_EQ(state.place_index, 0u);
  app.dispatch(cmd::NavigateHistory{0});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(shown_entry(app), detail);
  EXPECT_EQ(state.place_index, 1u);
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app));
  ASSERT_EQ(shown_entry(app), ground);

  // The label's element: its information, then the element shown in 3D.
  app.dispatch(cmd::OpenElementInfo{{application::ElementInfoRequest::Kind::Label, 0, 0}});
  ASSERT_TRUE(application::element_info(app));
  EXPECT_EQ(application::element_info(app)->element, id_of(500));
  app.dispatch(cmd::ShowElementIn3d{std::nullopt});
  EXPECT_EQ(refusal_of(app), "");
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  ASSERT_TRUE(state.model_view) << state.reader.status().text();
  EXPECT_EQ(shown_entry(app), model);
  EXPECT_EQ(state.reader.status().text(), "3D / fitted camera: Model; viewer FOV/lighting");
  const auto& inspection = state.element_tools.inspection;
  EXPECT_EQ(inspection.highlight, id_of(500));
  ASSERT_TRUE(frames_until(app, [&] { return !std::holds_alternative<inspection::Loading>(inspection.information); }));
  ASSERT_TRUE(std::holds_alternative<inspection::Element>(inspection.information));
  EXPECT_EQ(std::get<inspection::Element>(inspection.information)->element.id, id_of(500));
  app.dispatch(cmd::ClearInspection{});
  EXPECT_FALSE(inspection.highlight);
  EXPECT_TRUE(std::holds_alternative<inspection::Nothing>(inspection.information));

  // Tags: hiding one hides its group in what the renderer is given.
  ASSERT_TRUE(app.model_tags());
  EXPECT_TRUE(app.hidden_tags().empty());
  app.dispatch(cmd::SetTagVisible{2, false});
  EXPECT_EQ(app.hidden_tags(), (std::set<std::uint32_t>{2}));
  EXPECT_EQ(app.model_presentation().hidden_groups, (std::vector<bool>{false, false, true}));
  app.dispatch(cmd::SetTagVisible{2, true});
  EXPECT_TRUE(app.hidden_tags().empty());

  // The sun at midsummer noon in Budapest stands high in the south.
  namespace act = application::sunlight::action;
  const sun::DateTime midsummer{{2021, 6, 21}, 12, 0, 0};
  app.tick_sunlight(midsummer, false);  // the host's clock tick takes the model's site
  ASSERT_TRUE(state.model.sunlight.site);
  EXPECT_EQ(state.model.sunlight.site->place, "Budapest");
  app.dispatch(cmd::ChangeSunlight{act::SetClock{midsummer}});
  ASSERT_TRUE(state.model.sunlight.instant);
  EXPECT_FALSE(state.model.sunlight.failure);
  EXPECT_GT(state.model.environment.sun_degrees[1], 60);

  // Walk: an eye standing in the room, gravity on, a few steps forward.
  auto camera = application::initial_camera();
  ASSERT_TRUE(camera.place_eye({0, 0, 0}, {0, 0}, state.reader.shown_model()->scale));
  app.dispatch(cmd::SetModelCamera{camera});
  app.dispatch(cmd::SetExploreGravity{true});
  const view::FlightMotion forward{.forward = 1, .speed = 2, .elapsed = 0.1f};
  app.dispatch(cmd::FlyModel{forward, 1.5f});
  ASSERT_TRUE(frames_until(app, [&] {
    return !std::holds_alternative<application::walking::Building>(state.model.walking.index);
  }));
  ASSERT_TRUE(std::holds_alternative<application::walking::Ready>(state.model.walking.index));
  for (int i = 0; i < 10; ++i) app.dispatch(cmd::FlyModel{forward, 1.5f});
  ASSERT_TRUE(state.model.walking.snapshot);
  EXPECT_NE(state.model.camera, camera);
  const auto walked = state.model.camera;

  // Back to the plan and forward to the model, which comes back as it was left.
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  EXPECT_FALSE(state.model_view);
  EXPECT_EQ(shown_entry(app), ground);
  app.dispatch(cmd::NavigateHistory{0});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  ASSERT_TRUE(state.model_view);
  EXPECT_EQ(state.model.camera, walked);

  // Show in 3D from the plan's link: the model with the linked drawing.
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  app.dispatch(cmd::ShowLinkIn3d{ground, 0, std::nullopt});
  EXPECT_EQ(refusal_of(app), "");
  EXPECT_EQ(state.reader.status().text(), "Choosing a 3D model for the drawing... Esc cancels");
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  ASSERT_TRUE(state.model_view) << state.reader.status().text();
  EXPECT_EQ(shown_entry(app), model);
  ASSERT_TRUE(state.sheet_tools.show_drawing);
  EXPECT_EQ(state.sheet_tools.show_drawing->model, model);
  EXPECT_EQ(state.sheet_tools.show_drawing->sheet, detail);
  {
    // The drawing stands in the model and the camera looks at it.
    const auto& placed = *state.reader.shown_model();
    ASSERT_TRUE(placed.overlay) << state.reader.status().text();
    ASSERT_TRUE(placed.overlay->image);
    EXPECT_FALSE(placed.overlay->image->levels.empty());
    const auto& choice = placed.choices.at(placed.overlay->choice);
    EXPECT_EQ(choice.entry, detail);
    EXPECT_EQ(choice.drawing, state.sheet_tools.show_drawing->drawing);
    EXPECT_EQ(state.model.camera, view::show::scene_camera(placed, placed.overlay->choice));
    EXPECT_FALSE(state.model.camera == placed.camera);
    EXPECT_EQ(state.reader.status().text(), "3D / fitted camera: " + choice.name + "; viewer FOV/lighting");
  }
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  ASSERT_TRUE(state.reader.shown_sheet());
  ASSERT_EQ(shown_entry(app), ground);

  // Export the plan as PNG and PDF, and the whole set as one PDF.
  namespace ex = reader::sheet_export;
  auto png = ex::export_sheet(state.reader, ground, ex::SheetFormat::Png);
  ASSERT_TRUE(png);
  const auto png_details = png->details();
  ASSERT_TRUE(png_details) << png_details.error().text();
  auto done = exported(*png, out.path() / "plan.png");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(png_size(out.path() / "plan.png"), std::make_pair(png_details->width, png_details->height));
  for (auto request : {ex::export_sheet(state.reader, ground, ex::SheetFormat::Pdf), ex::export_set(state.reader, std::nullopt, {})}) {
    ASSERT_TRUE(request);
    const auto path = out.path() / (request->complete ? "set.pdf" : "plan.pdf");
    done = exported(*request, path);
    ASSERT_TRUE(done) << done.error().text();
    const auto bytes = read_file(path);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "%PDF-");
  }
  EXPECT_TRUE(std::filesystem::exists(out.path() / "set.pdf"));

  // A rectangle of the plan cut out at its own size.
  const cutout::Request rect{10, 20, 74, 52, ground, 64, 32};
  cutout::Answer answer = cutout::Pending{};
  ASSERT_TRUE(frames_until(app, [&] {
    answer = app.cutout(rect, std::nullopt);
    return !std::holds_alternative<cutout::Pending>(answer);
  }));
  ASSERT_TRUE(std::holds_alternative<cutout::Shared>(answer));
  EXPECT_EQ(std::get<cutout::Shared>(answer)->width, 64u);
  EXPECT_EQ(std::get<cutout::Shared>(answer)->pixels.size(), 64u * 32u * 3u);

  // Home closes the project; nothing was written where the user keeps files.
  app.dispatch(cmd::ShowHome{});
  EXPECT_TRUE(state.home);
  EXPECT_FALSE(state.reader.project());
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace driver_test
