// The services record the window fills for the interface: the export and
// still-save states as the dialogs read them, the export dialog's sheet facts
// from the real details loader, and the home screen's records from the real
// metadata and preview loaders over kit-built recent files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kit/app/app_fixture.hpp"
#include "host/desk_services.hpp"
#include "kit/bimx_book.hpp"
#include "kit/temp_env.hpp"
#include "vornet-app/sheet_export.hpp"

namespace desk_services_test {
namespace {

namespace fs = std::filesystem;
namespace ds = vornet::host::desk_services;
namespace desk_home = vornet::host::desk_home;
namespace se = vornet::app::reader::sheet_export;
namespace status = vornet::desktop::sheet_export::status;
using vornet::app::Failure;
using vornet::app::FailureCode;
using vornet::ui::HomePreview;
using vornet::ui::JobStatus;
using vornet::ui::SheetDetails;

// Gathers an exporter's output in memory, so that Recents can put the finished PDF on disk with
// write_bytes. A write appends and reports success, so the order of the calls is the order of the
// bytes and a failed export cannot come from this output.
class MemoryOutput final : public vornet::content::exporting::Output {
 public:
  std::vector<std::uint8_t> bytes;
  std::expected<void, vornet::content::exporting::IoError> write(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
};

// The book behind the fixtures: two sheets give the loader test a second row to ask for, and the
// home screen test expects a Ready preview from the same book.
kit::book::Book two_sheets() {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "One"}, {.seed = 2, .number = "A-2", .name = "Two"}};
  book.project_preview = true;
  return book;
}

// Opens the kit book through the application's own command and waits for it. document()
// dereferences the project and its session without a check, so it may be called only once the open
// has succeeded.
struct OpenBook {
  vornet::app::application::Application app{vornet::app::application::State{}};
  OpenBook() {
    app.dispatch(vornet::app::application::command::BeginOpen{app_test::opener(kit::book::bxpk(two_sheets())),
                                                                "House.bimx"});
    // EXPECT rather than ASSERT: a fatal assertion returns from the function, which a constructor
    // does not allow. A failed open is therefore reported while construction goes on.
    EXPECT_TRUE(app_test::settle(app));
  }
  std::uint64_t document() const { return app.state().reader.project()->session->number; }
};

// Calls the condition on the test's own thread about every 2 ms, so the condition may also drive
// the loader it is waiting for. It returns false once the limit has passed; a single call that
// takes longer is not interrupted.
template <typename Done>
bool wait_for(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Binary mode keeps newline bytes as they are. If the path cannot be opened the stream is already
// in a failed state, the write does nothing and the result is false.
bool write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

TEST(DeskServices, DetailsAnswerEveryStateOfTheLoader) {
  // An empty optional stands for a loader that has not answered yet, which is different from an
  // answer that holds a failure.
  const SheetDetails none = ds::shown_details(std::nullopt);
  EXPECT_EQ(none.state, SheetDetails::State::Pending);

  const auto failed = ds::shown_details(std::unexpected(Failure(FailureCode::ExportNothing)));
  EXPECT_EQ(failed.state, SheetDetails::State::Failed);
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(failed.failure->code(), "export.nothing");

  // An A3 page in points reads back as 297 x 420 mm.
  vornet::desktop::sheet_export_details::Facts a3;
  // The pixels fit the page at 300 per inch: 841.89 / 72 * 300 is about 3508. The paper size comes
  // from the points alone: 841.89 / 72 * 25.4 is about 297 mm.
  a3.width = 3508;
  a3.height = 4961;
  a3.page[0] = 841.89;
  a3.page[1] = 1190.55;
  const auto paper = ds::shown_details(a3);
  EXPECT_EQ(paper.state, SheetDetails::State::Ready);
  EXPECT_EQ(paper.width, 3508u);
  EXPECT_EQ(paper.height, 4961u);
  ASSERT_TRUE(paper.paper_mm);
  EXPECT_NEAR(paper.paper_mm->first, 297.0, 0.01);
  EXPECT_NEAR(paper.paper_mm->second, 420.0, 0.01);
  EXPECT_FALSE(paper.paper_failure);

  // Without a paper size the pixels stay and the reason is kept apart.
  vornet::desktop::sheet_export_details::Facts unsized = a3;
  // The copy keeps the pixel size of a3, so the checks below show that a missing paper size leaves
  // the state Ready and does not turn into a general failure.
  unsized.page[0] = unsized.page[1] = 0;
  unsized.paper = Failure(FailureCode::ExportNoPaperSize);
  const auto png_only = ds::shown_details(unsized);
  EXPECT_EQ(png_only.state, SheetDetails::State::Ready);
  EXPECT_EQ(png_only.width, 3508u);
  EXPECT_FALSE(png_only.paper_mm);
  ASSERT_TRUE(png_only.paper_failure);
  EXPECT_EQ(png_only.paper_failure->code(), "export.no_paper_size");
}

TEST(DeskServices, ExportAndStillStatesAsTheDialogsReadThem) {
  using Stage = JobStatus::Stage;
  // The save dialog running is its own stage: the export dialog steps aside for it.
  EXPECT_EQ(ds::export_job(status::Idle{}, false).stage, Stage::Idle);
  EXPECT_EQ(ds::export_job(status::Choosing{}, false).stage, Stage::Choosing);
  const auto writing = ds::export_job(status::Writing{5, 12, true, false}, false);
  EXPECT_EQ(writing.stage, Stage::Writing);
  EXPECT_EQ(writing.done, 5u);
  EXPECT_EQ(writing.total, 12u);
  EXPECT_TRUE(writing.set);
  EXPECT_FALSE(writing.cancelling);
  // The two flags are the reverse of those in the case above, so a mapping that mixed up set and
  // cancelling would fail one of the two.
  EXPECT_FALSE(ds::export_job(status::Writing{0, 0, false, true}, false).set);
  EXPECT_TRUE(ds::export_job(status::Writing{0, 0, false, true}, false).cancelling);
  // The second argument reports that showing the saved file in its folder failed. The stage is
  // still Saved, because the file itself was written.
  const auto saved = ds::export_job(status::Done{"/out/set.pdf"}, true);
  EXPECT_EQ(saved.stage, Stage::Saved);
  EXPECT_EQ(saved.path, std::optional<std::string>("/out/set.pdf"));
  EXPECT_TRUE(saved.reveal_failed);

  using vornet::desktop::still_save::State;
  // The stages are shared with the export job, so two still states change their name on the way:
  // ConfirmReplace is read as Confirm and Saving as Writing.
  const std::pair<State, Stage> still[] = {{State::Idle, Stage::Idle},         {State::Choosing, Stage::Choosing},
                                           {State::ConfirmReplace, Stage::Confirm}, {State::Saving, Stage::Writing},
                                           {State::Saved, Stage::Saved},       {State::Failed, Stage::Failed}};
  for (const auto& [state, stage] : still) EXPECT_EQ(ds::still_job(state).stage, stage) << int(state);
}

TEST(DeskServices, SheetDetailsComeFromTheOpenBook) {
  OpenBook book;
  ds::SheetDetailsLoader loader(book.app);
  const auto rows = app_test::sheet_rows(book.app);
  ASSERT_EQ(rows.size(), 2u);
  SheetDetails got;
  // The same row and document are polled again until the answer is no longer Pending. The result
  // is kept outside the lambda so that the last answer can be examined after the wait.
  ASSERT_TRUE(wait_for([&] {
    got = loader.poll(rows[1], book.document());
    return got.state != SheetDetails::State::Pending;
  }));
  ASSERT_EQ(got.state, SheetDetails::State::Ready) << (got.failure ? got.failure->text() : "");
  EXPECT_GT(got.width, 0u);
  // A 6 x 4 sheet is two thirds as high as it is wide, so its height has to exceed half the width.
  EXPECT_GT(got.height, got.width / 2);
  // The kit sheet is 6 x 4 inches of paper.
  ASSERT_TRUE(got.paper_mm);
  // The expected paper is 152.4 x 101.6 mm.
  EXPECT_NEAR(got.paper_mm->first, 6 * 25.4, 0.1);
  EXPECT_NEAR(got.paper_mm->second, 4 * 25.4, 0.1);

  // A row that is no sheet is refused at once.
  const auto refused = loader.poll(book.app.state().reader.project()->rows.size() + 3, book.document());
  EXPECT_EQ(refused.state, SheetDetails::State::Failed);
}

// Recent files of the kinds the home screen lists: a BIMx book, a PDF drawing
// set written by our own exporter, a SketchUp model when the samples are
// present, a file that is gone and one that cannot be read as a file.
struct Recents {
  // The home comes first because members are initialised in the order of their declaration and the
  // paths below are built from it.
  kit::IsolatedHome home;
  fs::path folder = home.cache() / "vornet" / "home-p1";
  fs::path book = home.root() / "house.bimx";
  fs::path pdf = home.root() / "house - Drawing Set.pdf";
  fs::path gone = home.root() / "gone.bimx";
  fs::path directory = home.root() / "folder.pdf";
  std::optional<fs::path> skp;
  std::vector<std::string> list;

  Recents() {
    EXPECT_TRUE(write_bytes(book, kit::book::bxpk(two_sheets())));
    OpenBook open;
    MemoryOutput set;
    auto request = se::export_set(open.app.state().reader, std::nullopt, {});
    // The export request may hold no value, so it is tested before write is called on it.
    EXPECT_TRUE(request && request->write(set, {}, {}));
    EXPECT_TRUE(write_bytes(pdf, set.bytes));
    // A directory with a PDF name exists on disk but has no bytes to read, which sets it apart
    // from the path that is gone.
    fs::create_directories(directory);
    // Without the variable or the sample file, skp stays empty and the list has four entries
    // instead of five.
    if (const char* samples = std::getenv("KESTRIN_SAMPLES_DIR")) {
      const fs::path cube = fs::path(samples) / "skp" / "Cube.skp";
      if (fs::exists(cube)) {
        skp = home.root() / "cube.skp";
        fs::copy_file(cube, *skp);
      }
    }
    // The gone path is listed although nothing was written there. The order used here is the one
    // the home screen test expects back.
    for (const auto& p : {book, pdf, gone, directory}) list.push_back(p.native());
    if (skp) list.push_back(skp->native());
  }
};

// The result points into the vector passed in, so it is valid only while that vector lives
// unchanged. It is null when the path has no record.
const HomePreview* record_of(const std::vector<HomePreview>& shown, const fs::path& path) {
  for (const auto& r : shown)
    if (r.path == path.native()) return &r;
  return nullptr;
}

TEST(DeskHome, KitRecentsThroughTheRealLoaders) {
  Recents r;
  desk_home::Loaders loaders;
  desk_home::Feed feed{r.list, r.folder, nullptr, false, [] {}};
  std::vector<HomePreview> shown;
  // Each entry becomes the focus in turn, as the user moves down the list.
  for (const auto& focus : r.list) {
    vornet::ui::HomeRequests requests;
    requests.visible = true;
    requests.focus = focus;
    ASSERT_TRUE(wait_for([&] {
      // Polling moves the loaders on and shown() reads what they have so far, so both have to run
      // on each pass of the wait.
      desk_home::poll(loaders, requests, feed);
      shown = desk_home::shown(loaders, r.list);
      const auto* entry = record_of(shown, focus);
      // Not running would also be true of a loader that has yet to load anything, so at least two
      // outcomes are required as well. Issues count along with metadata, because some of the
      // listed files cannot be read.
      const bool facts = !loaders.metadata.running() &&
                         (loaders.metadata.metadata().size() + loaders.metadata.issues().size()) >= 2;
      return entry && entry->preview != HomePreview::Preview::Pending && facts && !loaders.previews.running();
    })) << focus;
  }
  ASSERT_EQ(shown.size(), r.list.size());
  for (std::size_t i = 0; i < r.list.size(); ++i) EXPECT_EQ(shown[i].path, r.list[i]) << "list order is kept";

  const auto* gone = record_of(shown, r.gone);
  EXPECT_EQ(gone->problem, HomePreview::Problem::Missing);
  const auto* directory = record_of(shown, r.directory);
  EXPECT_EQ(directory->problem, HomePreview::Problem::Unreadable);
  EXPECT_FALSE(directory->causes.empty());

  for (const auto& p : {r.book, r.pdf}) {
    const auto* file = record_of(shown, p);
    EXPECT_EQ(file->problem, HomePreview::Problem::None) << p;
    EXPECT_EQ(file->preview, HomePreview::Preview::Ready) << p << (file->failure ? file->failure->text() : "");
    ASSERT_TRUE(file->image) << p;
    EXPECT_GT(file->image->width, 0u);
    // Three bytes per pixel with no padding between rows. Widening the first factor keeps the
    // product out of 32-bit arithmetic.
    EXPECT_EQ(file->image->pixels.size(), std::size_t{file->image->width} * file->image->height * 3) << "RGB rows";
  }
  if (r.skp) {
    EXPECT_EQ(record_of(shown, *r.skp)->problem, HomePreview::Problem::None);
  }

  // Leaving home asks for nothing new and lets the previews go.
  vornet::ui::HomeRequests hidden;
  // A single poll with the default requests has to be enough: the Ready and Failed previews from
  // above must be back at Pending straight after it.
  desk_home::poll(loaders, hidden, feed);
  for (const auto& entry : desk_home::shown(loaders, r.list))
    EXPECT_EQ(entry.preview, HomePreview::Preview::Pending) << entry.path;
}

TEST(DeskHome, RetryDropsTheFailedPreview) {
  Recents r;
  desk_home::Loaders loaders;
  desk_home::Feed feed{r.list, r.folder, nullptr, false, [] {}};
  vornet::ui::HomeRequests requests;
  requests.visible = true;
  // There is no file at this path, so its preview is certain to fail and gives the retry something
  // to drop.
  requests.focus = r.gone.native();
  ASSERT_TRUE(wait_for([&] {
    desk_home::poll(loaders, requests, feed);
    const auto shown = desk_home::shown(loaders, r.list);
    return record_of(shown, r.gone)->preview == HomePreview::Preview::Failed && !loaders.previews.running();
  }));
  // The retry is taken from the requests and the failed state goes (a new load then starts).
  requests.retry = {r.gone.native(), r.book.native()};
  desk_home::poll(loaders, requests, feed);
  EXPECT_TRUE(requests.retry.empty());
  // This is checked after one poll with no wait, since the file is still absent and the new load
  // may fail again. The temporary vector lives to the end of the full expression, so the pointer
  // into it is still valid here.
  EXPECT_EQ(record_of(desk_home::shown(loaders, r.list), r.gone)->preview, HomePreview::Preview::Pending);
}

}  // namespace
}  // namespace desk_services_test
