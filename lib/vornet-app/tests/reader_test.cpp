// The content reader over kit-built BIMx books: reads, supersession,
// cancellation and the failures of a source that changes or cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kit/app/app_fixture.hpp"
#include "kit/bimx_book.hpp"

namespace reader_test {

using namespace app_test;
using application::Application;
using application::State;
namespace cmd = application::command;

namespace {

// Builds the bytes of a book with three sheets and one model, each with its own seed. The model
// matters to the open test: with both kinds in the book, the check that the displayed entry is not
// a model says something.
std::vector<std::uint8_t> three_sheets() {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-101", .name = "Ground Floor"},
                 {.seed = 2, .number = "A-102", .name = "First Floor"},
                 {.seed = 3, .number = "A-103", .name = "Roof"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  return kit::book::bxpk(book);
}

// Walks the rows in order and gives the index of the first one with this name. A project must be
// open, since it is dereferenced unchecked. A miss records a non-fatal failure and returns 0, so
// the calling test runs on with row 0.
std::size_t row_named(const Application& app, std::string_view name) {
  const auto& rows = app.state().reader.project()->rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name == name) return i;
  }
  ADD_FAILURE() << "no row " << name;
  return 0;
}

// Null when the reader's activity holds another alternative than Failed. The pointer leads into
// the app's own state, so fetch it again after a dispatch or settle instead of keeping it.
const status::activity::Failed* failed(const Application& app) {
  return std::get_if<status::activity::Failed>(&app.state().reader.status().activity);
}

}  // namespace

TEST(Reader, OpensABookAndPresentsItsDefaultSheet) {
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(three_sheets()), "book.bimx"});
  // Read before settle, so this text comes from the dispatch itself and not from a finished read.
  EXPECT_EQ(app.state().reader.status().text(), "Opening book.bimx... Esc cancels");
  EXPECT_TRUE(app.state().home);  // until the content is presented
  ASSERT_TRUE(settle(app));
  const auto& reader = app.state().reader;
  ASSERT_TRUE(reader.project());
  ASSERT_TRUE(reader.project()->displayed);
  EXPECT_FALSE(reader.project()->displayed->model);
  EXPECT_EQ(reader.project()->rows[reader.project()->displayed->index].kind, reader::Row::Kind::Sheet);
  // The sheet the project opened on is the browser's selection.
  EXPECT_EQ(reader.selection(), std::optional<std::uint64_t>(reader.project()->displayed->index));
  // 6 x 4 inches at 100 dpi.
  EXPECT_EQ(reader.status().text(), "Plan / 600 x 400 source px / progressive detail");
  EXPECT_FALSE(app.state().home);
}

// The sheet a project opens on is read in the project's own pass: the frame
// that takes the project can present the sheet, without a read of its own.
TEST(Reader, TheSheetAProjectOpensOnComesWithTheProject) {
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(three_sheets()), "book.bimx"});
  // The deadline turns a read that never ends into a failed assertion instead of a hung test. The
  // loop replaces settle, which in the test above goes on until the sheet is presented, past the
  // state to be examined here.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool parked = false;
  while (!app.state().reader.project() && std::chrono::steady_clock::now() < end) {
    // The loop ends once a project exists, so parked keeps the result of the very prepare call
    // that took the project.
    parked = app.prepare();
    if (!app.state().reader.project()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(app.state().reader.project());
  EXPECT_TRUE(parked);
  ASSERT_TRUE(app.state().reader.sheet_parked()) << "the first sheet waits for a read after the project's";
  // No prepare runs between taking the project and this command, so the sheet displayed below can
  // only be the one already parked.
  app.dispatch(cmd::SheetPresented{});
  const auto& reader = app.state().reader;
  ASSERT_TRUE(reader.project()->displayed);
  EXPECT_EQ(reader.project()->rows[reader.project()->displayed->index].kind, reader::Row::Kind::Sheet);
  EXPECT_EQ(reader.selection(), std::optional<std::uint64_t>(reader.project()->displayed->index));
  EXPECT_EQ(reader.status().text(), "Plan / 600 x 400 source px / progressive detail");
  EXPECT_FALSE(app.state().home);
  EXPECT_TRUE(reader.idle());
}

TEST(Reader, ANewerOpenReplacesAPendingOneAndCancelStopsARead) {
  Application app(State{});
  // Shared ownership, because the open function is handed to the app while the test still reads
  // the flag.
  auto first_called = std::make_shared<std::atomic<bool>>(false);
  app.dispatch(cmd::BeginOpen{[first_called](const std::atomic<bool>&) -> std::expected<content::ContentSession, Failure> {
                                first_called->store(true);
                                return std::unexpected(Failure(FailureCode::Internal));
                              },
                              "first.bimx"});
  // Dispatched before any prepare or settle, so the first open is still pending and its function
  // must never run.
  app.dispatch(cmd::BeginOpen{opener(three_sheets()), "second.bimx"});
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(first_called->load());
  EXPECT_EQ(app.state().reader.project()->title, "second.bimx");

  // A read held in flight is cancelled; its late result is dropped.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  app.dispatch(cmd::BeginOpen{gated(gate, three_sheets()), "held.bimx"});
  // A single prepare gets the read under way while the gate is still closed.
  app.prepare();
  EXPECT_TRUE(app.state().reader.opening());
  app.dispatch(cmd::CancelOpening{});
  EXPECT_EQ(app.state().reader.status().text(), "Canceled / no project open");
  // The gate opens only after the cancel. Opened earlier, the read could finish first and there
  // would be no late result to drop. The status must read the same before and after settling.
  gate->store(true);
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(app.state().reader.project());
  EXPECT_EQ(app.state().reader.status().text(), "Canceled / no project open");
}

TEST(Reader, AChangedOrUnreadableSourceKeepsItsFailureKind) {
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "unreadable");
    // The test and the source share this object, so a flag set after a successful open affects
    // only later reads. Each pass of the loop gets a fresh one.
    auto faults = std::make_shared<Source::Faults>();
    Application app(State{});
    app.dispatch(cmd::BeginOpen{opener(three_sheets(), faults), "book.bimx"});
    ASSERT_TRUE(settle(app));
    // The argument false asks about the next sheet and true about the previous one. Without a next
    // sheet the command below would be refused and no read would meet the fault.
    ASSERT_TRUE(app.state().reader.can_adjacent(false));
    (changed ? faults->changed : faults->unreadable) = true;
    app.dispatch(cmd::ShowAdjacentSheet{0});
    ASSERT_TRUE(settle(app));
    const auto* failure = failed(app);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure.kind(), changed ? FailureCode::SourceChanged : FailureCode::SourceUnavailable);
    EXPECT_TRUE(failure->retained);
    // Still usable: the user may close and open again.
    faults->changed = false;
    faults->unreadable = false;
    app.dispatch(cmd::BeginOpen{opener(three_sheets()), "again.bimx"});
    ASSERT_TRUE(settle(app));
    EXPECT_EQ(app.state().reader.project()->title, "again.bimx");
  }
}

TEST(Reader, AThrowingReadAndUnreadableFilesEndInFailures) {
  Application app(State{});
  // The exception must end as a Failed activity with the general viewer.failed reason; its own
  // text, "boom", does not reach the status.
  app.dispatch(cmd::BeginOpen{[](const std::atomic<bool>&) -> std::expected<content::ContentSession, Failure> {
                                throw std::runtime_error("boom");
                              },
                              "throws.bimx"});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(failed(app));
  EXPECT_EQ(app.state().reader.status().text(), "viewer.failed");
  EXPECT_EQ(app.state().reader.status().reason(), std::optional<std::string_view>("viewer.failed"));

  app.dispatch(cmd::BeginOpen{opener({'n', 'o', 'p', 'e'}), "junk.bimx"});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(failed(app));
  // Bytes that are not a book are reported with a kind of their own, unlike the thrown exception
  // above.
  EXPECT_NE(failed(app)->failure.kind(), FailureCode::ViewerFailed);
  EXPECT_FALSE(app.state().reader.project());
}

TEST(Reader, BrowsingFoldersSelectionAndAdjacentSheets) {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "One"}, {.seed = 2, .number = "A-2", .name = "Two"}};
  book.folder = "Set";
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(book)), "set.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& reader = app.state().reader;
  // A copy, kept to compare with the list after the folder is closed and reopened. Its values
  // index the project's rows, while reader is a reference and follows each dispatch.
  const auto all = reader.visible();
  ASSERT_GE(all.size(), 3u);
  const auto folder = all[0];
  ASSERT_EQ(reader.project()->rows[folder].kind, reader::Row::Kind::Folder);

  app.dispatch(cmd::SelectEntry{folder});
  // The command names no row and acts on the selected one, so the folder has to be selected first.
  app.dispatch(cmd::SetFolderExpanded{false});
  EXPECT_EQ(reader.visible(), std::vector<std::uint64_t>{folder});
  app.dispatch(cmd::MoveSelection{0});
  EXPECT_EQ(reader.selection(), folder);  // one visible row: next stays on it
  app.dispatch(cmd::ActivateEntry{});      // a folder toggles
  EXPECT_EQ(reader.visible(), all);

  const auto one = row_named(app, "One"), two = row_named(app, "Two");
  app.dispatch(cmd::SelectEntry{one});
  app.dispatch(cmd::ActivateEntry{});
  EXPECT_EQ(reader.status().text(), "Opening A-1 / One... Esc cancels");
  ASSERT_TRUE(settle(app));
  // Row "One" is the first sheet, so there is a next sheet but no previous one.
  EXPECT_EQ(reader.project()->displayed->index, one);
  EXPECT_FALSE(reader.can_adjacent(true));
  EXPECT_TRUE(reader.can_adjacent(false));
  app.dispatch(cmd::ShowAdjacentSheet{0});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(reader.project()->displayed->index, two);
  // "Two" is the last sheet, so the step is refused within the dispatch. No read starts, and the
  // refusal can be checked without settling.
  app.dispatch(cmd::ShowAdjacentSheet{0});
  ASSERT_TRUE(reader.last_refusal());
  EXPECT_EQ(reader.status().text(), "No next readable sheet / unavailable entries skipped");
  app.dispatch(cmd::SetBrowserVisible{false});
  EXPECT_FALSE(reader.last_refusal());  // any next command empties the slot
}

}  // namespace reader_test
