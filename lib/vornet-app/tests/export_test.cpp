// Sheet exports of a kit book through the writer and the runner, and cut-outs.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "kit/app/app_fixture.hpp"
#include "kit/bimx_book.hpp"
#include "kit/temp_env.hpp"
#include "vornet-app/sheet_export.hpp"

namespace export_test {

using namespace app_test;
using application::Application;
using application::State;
namespace cmd = application::command;
namespace ex = reader::sheet_export;

namespace {

// Collects what a writer produces into one growing buffer, in call order, and accepts every write.
// A failed export in these tests therefore comes from the request, the source or the cancel
// callback, not from this output.
class Memory final : public content::exporting::Output {
 public:
  std::vector<std::uint8_t> bytes;
  std::expected<void, content::exporting::IoError> write(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
  [[nodiscard]] std::string text() const { return {bytes.begin(), bytes.end()}; }
};

// The tests pick sheets by position, so the order here matters: index 2 of the sheet rows is A-3 /
// Three. The model gives the project a row that is not a sheet, which export requests must refuse.
kit::book::Book three_sheets() {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "One"},
                 {.seed = 2, .number = "A-2", .name = "Two"},
                 {.seed = 3, .number = "A-3", .name = "Three"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  return book;
}

// Returns the entries of one kind in row order. The project is dereferenced unchecked, so call
// this only once an open has settled.
std::vector<std::uint64_t> rows_of(const State& state, reader::Row::Kind kind) {
  std::vector<std::uint64_t> out;
  for (const auto& row : state.reader.project()->rows) {
    if (row.kind == kind) out.push_back(row.entry);
  }
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using Steps = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Repeats the same request until the answer is no longer Pending, sleeping a millisecond between
// rounds. After 20 seconds the last answer is returned even if still Pending, so a stuck job fails
// the caller's check instead of hanging the run.
cutout::Answer wait_cutout(Application& app, const cutout::Request& request, std::optional<cutout::Marks> marks = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    std::optional<cutout::Marks> copy;
    // Each round gives its marks away to the call, so a fresh copy is built from the caller's
    // value every time.
    if (marks) copy = cutout::Marks{marks->key, marks->marks};
    auto answer = app.cutout(request, std::move(copy));
    if (!std::holds_alternative<cutout::Pending>(answer) || std::chrono::steady_clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// Covers how requests are built: which rows are accepted, how titles and page names come about,
// and what a partial set loses. Only a final ".bimx", in either case, is dropped from the name, so
// "house.bimx.zip" stays whole.
TEST(SheetExport, RequestsFromTheOpenProject) {
  EXPECT_EQ(ex::export_name("House.BIMX"), "House");
  EXPECT_EQ(ex::export_name("house.bimx"), "house");
  EXPECT_EQ(ex::export_name("house.pdf"), "house.pdf");
  EXPECT_EQ(ex::export_name("house.bimx.zip"), "house.bimx.zip");

  Application app(State{});
  // With no project open, a set and a single sheet are both refused with the same code.
  EXPECT_EQ(ex::export_set(app.state().reader, std::nullopt, {}).error().code(), "export.nothing");
  EXPECT_EQ(ex::export_sheet(app.state().reader, 0, ex::SheetFormat::Pdf).error().code(), "export.nothing");
  // The test keeps a share of the fault switches, so it can make the source misbehave after the
  // open has succeeded.
  auto faults = std::make_shared<Source::Faults>();
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(three_sheets()), faults), "House.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& reader = app.state().reader;
  const auto sheets = rows_of(app.state(), reader::Row::Kind::Sheet);
  const auto models = rows_of(app.state(), reader::Row::Kind::Model);

  auto all = ex::export_set(reader, std::nullopt, {.links = true});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->title, "House");
  EXPECT_TRUE(all->complete);
  EXPECT_TRUE(all->links);
  ASSERT_EQ(std::get<std::vector<ex::Page>>(all->selection).size(), 3u);
  // A page name joins the sheet's number and name with a slash.
  EXPECT_EQ(std::get<std::vector<ex::Page>>(all->selection)[2].name, "A-3 / Three");

  // Listed rows come in row order; a part of the set has no links or outline.
  auto part = ex::export_set(reader, std::vector{sheets[2], sheets[0]}, {.links = true});
  ASSERT_TRUE(part);
  EXPECT_FALSE(part->complete);
  EXPECT_FALSE(part->links);
  EXPECT_EQ(std::get<std::vector<ex::Page>>(part->selection)[0].row, sheets[0]);
  // One model among the listed rows refuses the whole request; it is not skipped in favour of the
  // valid sheet.
  EXPECT_EQ(ex::export_set(reader, std::vector{sheets[0], models[0]}, {}).error().code(), "export.nothing");
  EXPECT_EQ(ex::export_sheet(reader, models[0], ex::SheetFormat::Png).error().code(), "export.nothing");
  auto one = ex::export_sheet(reader, sheets[1], ex::SheetFormat::Png);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->title, "A-2 / Two");
  auto details = one->details();
  ASSERT_TRUE(details) << details.error().text();
  EXPECT_EQ(details->width, 600u);
  // The sheet is cut into two tiles, the same total that the PNG progress counts in the next test.
  EXPECT_EQ(details->columns * details->rows, 2u);
  // Details describe a single sheet, so a set has none to give.
  EXPECT_EQ(all->details().error().code(), "export.nothing");

  // The export dialog relabels with the interface's row labels.
  auto label = [](const reader::Row& row) { return "[" + row.name + "]"; };
  // The label function sees the row itself, whose name is "Two" without the number, so the title
  // changes from "A-2 / Two" to "[Two]".
  EXPECT_EQ(one->named(reader.project()->rows, label).title, "[Two]");
  const auto named = all->named(reader.project()->rows, label);
  EXPECT_EQ(std::get<std::vector<ex::Page>>(named.selection)[0].name, "[One]");
  // With no rows to look the sheet up in, the title becomes empty; the old one is not kept.
  EXPECT_EQ(one->named({}, label).title, "");

  // A changed source fails the page read with its own kind.
  faults->changed = true;
  EXPECT_EQ(one->validate_source().error().code(), "source.changed");
}

TEST(SheetExport, WritesSetsAndSheetsWithTheirProgress) {
  Application app(State{});
  auto faults = std::make_shared<Source::Faults>();
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(three_sheets()), faults), "House.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& reader = app.state().reader;
  const auto sheets = rows_of(app.state(), reader::Row::Kind::Sheet);

  // The whole set: three pages, an outline, one progress step per page.
  Steps steps;
  auto record = [&](std::uint32_t d, std::uint32_t t) { steps.emplace_back(d, t); };
  Memory whole;
  auto all = ex::export_set(reader, std::nullopt, {});
  // The second write sits in the failure message, which GoogleTest evaluates only when the
  // assertion fails. On success the buffer holds one document, which the page count below depends
  // on.
  ASSERT_TRUE(all->write(whole, {}, record)) << all->write(whole, {}, {}).error().text();
  EXPECT_TRUE(whole.text().starts_with("%PDF-"));
  // The trailing space in the pattern matters: without it the page tree's "/Type /Pages" would be
  // counted as well.
  EXPECT_EQ(count(whole.text(), "/Type /Page "), 3u) << whole.text().substr(0, 600);
  // The object number is part of the match, so a change in how the writer numbers its objects
  // breaks this check even when the outline is present.
  EXPECT_NE(whole.text().find("/Outlines 6 0 R"), std::string::npos);
  // A set counts pages and its first report is (1, 3), whereas a single PNG counts tiles and opens
  // with a zero step.
  EXPECT_EQ(steps, (Steps{{1, 3}, {2, 3}, {3, 3}}));

  // Part of the set: no outline.
  Memory part;
  ASSERT_TRUE(ex::export_set(reader, std::vector{sheets[0], sheets[1]}, {})->write(part, {}, {}));
  EXPECT_EQ(part.text().find("/Outlines"), std::string::npos);

  // One sheet as PNG: (0, tiles) first, then a step per tile.
  steps.clear();
  Memory png;
  ASSERT_TRUE(ex::export_sheet(reader, sheets[0], ex::SheetFormat::Png)->write(png, {}, record));
  // The PNG signature starts with a non-text byte, so the letters are read from the second to the
  // fourth.
  EXPECT_EQ(std::string(png.bytes.begin() + 1, png.bytes.begin() + 4), "PNG");
  EXPECT_EQ(steps, (Steps{{0, 2}, {1, 2}, {2, 2}}));
  // And as PDF: one page, object 3.
  Memory pdf;
  ASSERT_TRUE(ex::export_sheet(reader, sheets[0], ex::SheetFormat::Pdf)->write(pdf, {}, {}));
  EXPECT_NE(pdf.text().find("3 0 obj\n<< /Type /Page "), std::string::npos) << pdf.text().substr(0, 400);
  EXPECT_EQ(pdf.text().find("/Outlines"), std::string::npos);

  // Cancelled during the write: "cancelled", whatever the writer said.
  Memory cancelled;
  int calls = 0;
  // The callback answers false three times and true from the fourth call on, so the write is
  // already under way when it is told to stop.
  auto stop = all->write(cancelled, [&] { return ++calls > 3; }, {});
  EXPECT_EQ(stop.error().code(), "cancelled");

  // With links asked for, a set of the whole book is written with its page
  // map; a source that changed meanwhile fails the export with its own kind.
  Memory linked;
  auto with_links = ex::export_set(reader, std::nullopt, {.links = true});
  ASSERT_TRUE(with_links->write(linked, {}, {}));
  EXPECT_EQ(count(linked.text(), "/Type /Page "), 3u);
  // The switch is set before the write begins, so the first page is the one named in the failure.
  // It is cleared straight afterwards because the last case needs a source that reads normally for
  // two pages.
  faults->changed = true;
  Memory changed;
  auto refused = with_links->write(changed, {}, {});
  faults->changed = false;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "source.changed");
  EXPECT_EQ(refused.error().subject(), std::optional<std::string>("A-1 / One"));

  // A tile failing on the third page names that page.
  Memory broken;
  // The progress callback doubles as a trigger: the report (2, 3) arrives once page two is done
  // and before page three is read, so the fault can only hit A-3.
  auto failed = all->write(broken, {}, [&](std::uint32_t done, std::uint32_t) {
    if (done == 2) faults->unreadable = true;
  });
  faults->unreadable = false;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "source.unavailable");
  EXPECT_EQ(failed.error().subject(), std::optional<std::string>("A-3 / Three"));
}

TEST(SheetExport, SetLimitsAndMarks) {
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(three_sheets())), "House.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& reader = app.state().reader;
  const auto sheets = rows_of(app.state(), reader::Row::Kind::Sheet);
  auto request = *ex::export_set(reader, std::nullopt, {});
  // Zero pages and 4097 pages both fall outside the permitted count. The selection is replaced
  // directly because the sheet rows of this book could not produce either size.
  for (const std::size_t n : {std::size_t{0}, std::size_t{4097}}) {
    request.selection = std::vector<ex::Page>(n, ex::Page{sheets[0], "A-1"});
    Memory out;
    auto written = request.write(out, {}, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), "export.not_saved");
    EXPECT_EQ(written.error().cause(), std::optional<std::string>(ex::kPageCount));
  }

  // Marks of a measured sheet land on that sheet only.
  content::marks::Marks marks;
  // Coordinates are in paper millimetres; at 0.254 mm a pixel the stroke runs from about pixel
  // (39, 39) to (394, 236), well inside the 600 by 400 sheet.
  ASSERT_TRUE(marks.stroke({{10, 10}, {100, 60}}, false, content::marks::rgba(255, 0, 0, 255), 2));
  ex::Measurements measured;
  measured.sheets.emplace(sheets[1], marks);
  auto one = ex::export_sheet(reader, sheets[0], ex::SheetFormat::Png)->with_measurements(measured);
  auto page = one.export_page(sheets[0]);
  ASSERT_TRUE(page);
  // A sheet without measurements yields a null pointer inside a successful result, not an error.
  EXPECT_EQ(*one.marks(sheets[0], *page->plan), nullptr);
  // The address compared is that of the request's own copy of the measurements, so the pointer is
  // tied to the request and not to the local value passed in.
  EXPECT_EQ(*one.marks(sheets[1], *page->plan), &one.measurements->sheets.at(sheets[1]));
  Memory plain, drawn;
  ASSERT_TRUE(ex::export_sheet(reader, sheets[1], ex::SheetFormat::Png)->write(plain, {}, {}));
  ASSERT_TRUE(ex::export_sheet(reader, sheets[1], ex::SheetFormat::Png)->with_measurements(measured).write(drawn, {}, {}));
  EXPECT_NE(plain.bytes, drawn.bytes);
}

TEST(SheetExport, RunnerPublishesANewFileAndNeverOverwrites) {
  kit::TempDir dir("kestrin-export");
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(three_sheets())), "House.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& reader = app.state().reader;
  ex::Runner runner;
  // Starts an export and polls until its result arrives. A refused start is folded into the same
  // result type, so callers check one value whichever stage failed.
  auto run = [&](ex::SheetExport request, const std::filesystem::path& path) {
    auto started = runner.start(std::move(request), path, nullptr);
    if (!started) return ex::Runner::Result(std::unexpected(started.error()));
    // Nothing has polled yet, so the runner must still count as busy here, even if the first
    // export has already finished its work.
    EXPECT_FALSE(runner.start(*ex::export_set(reader, std::nullopt, {}), path, nullptr));  // one at a time
    while (true) {
      if (auto done = runner.poll()) return *done;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const auto target = dir.path() / "House.pdf";
  auto done = run(*ex::export_set(reader, std::nullopt, {}), target);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->path, target);
  // The final progress stays readable after the result has been collected.
  EXPECT_EQ(runner.progress(), std::make_pair(3u, 3u));
  const auto size = std::filesystem::file_size(target);
  auto again = run(*ex::export_set(reader, std::nullopt, {}), target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "export.destination.unavailable");
  // The unchanged size shows that the refused export did not truncate or extend the existing file.
  EXPECT_EQ(std::filesystem::file_size(target), size);
  // Nothing but the published file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A request lists left, top, right and bottom in source pixels, then the sheet, then the output
// width and height.
TEST(Cutouts, ValidationReuseAndMarks) {
  Application app(State{});
  EXPECT_EQ(std::get<Failure>(app.cutout({0, 0, 10, 10, 0, 10, 10}, std::nullopt)).code(), "source.unavailable");
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(three_sheets())), "House.bimx"});
  ASSERT_TRUE(settle(app));
  const auto sheet = app.state().reader.project()->displayed->index;
  const auto other = rows_of(app.state(), reader::Row::Kind::Sheet)[2];
  const std::string rect = "rect must lie within the drawing's 600 \u00D7 400 source pixels with left < right and top < bottom";
  struct Case {
    cutout::Request request;
    std::optional<std::string> refusal;
  };
  // The cases sit on the limits: 601 is one pixel too wide, equal left and right make an empty
  // area, and 10 pixels enlarged to 320 is exactly 32 times while 321 is over.
  const std::vector<Case> cases = {
      {{0, 0, 600, 400, sheet, 60, 40}, std::nullopt},
      {{0, 0, 601, 400, sheet, 60, 40}, rect},
      {{10, 10, 10, 20, sheet, 5, 5}, rect},
      {{0, 0, 10, 10, sheet, 320, 320}, std::nullopt},
      {{0, 0, 10, 10, sheet, 321, 10}, "size magnifies more than 32 times; cut out a larger area"},
      {{0, 0, 10, 10, sheet, 0, 10}, "size must be 1..4096 on each side"},
      {{0, 0, 601, 400, other, 60, 40}, rect},  // a sheet not displayed is read by the job
  };
  for (const auto& c : cases) {
    auto answer = wait_cutout(app, c.request);
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<Failure>(answer));
      EXPECT_EQ(std::get<Failure>(answer).code(), "source.unavailable");
      // All refusals share one code, so the cause is what tells a bad rectangle from a bad size.
      EXPECT_EQ(std::get<Failure>(answer).cause(), c.refusal);
    } else {
      ASSERT_TRUE(std::holds_alternative<cutout::Shared>(answer)) << std::get<Failure>(answer).text();
      EXPECT_EQ(std::get<cutout::Shared>(answer)->width, c.request.width);
      // Pixels are three bytes each with no row padding: 60 by 40 gives 7200 bytes.
      EXPECT_EQ(std::get<cutout::Shared>(answer)->pixels.size(), std::size_t{c.request.width} * c.request.height * 3);
    }
  }

  // The same request answers the kept cut-out; another marks key renders anew.
  const cutout::Request request{100, 100, 300, 300, sheet, 200, 200};
  content::marks::Marks marks;
  // The sheet measures 152.4 by 101.6 mm, so this is nearly its full diagonal and crosses the
  // requested area, entering near column 150, row 100.
  ASSERT_TRUE(marks.stroke({{0, 0}, {152, 101}}, false, content::marks::rgba(255, 0, 0, 255), 3));
  const auto first = std::get<cutout::Shared>(wait_cutout(app, request));
  // Called without waiting, so the answer must be there at once. The comparison is of shared
  // pointers: it must be the same object, not merely equal pixels.
  EXPECT_EQ(std::get<cutout::Shared>(app.cutout(request, std::nullopt)), first);
  const auto marked = std::get<cutout::Shared>(wait_cutout(app, request, cutout::Marks{7, marks}));
  EXPECT_NE(marked, first);
  EXPECT_NE(marked->pixels, first->pixels);
  EXPECT_EQ(std::get<cutout::Shared>(app.cutout(request, cutout::Marks{7, marks})), marked);
  // Identical marks under key 8 give a new object with equal pixels, so the key decides reuse and
  // the marks' content does not. A caller that changes its marks must change the key too.
  const auto rekeyed = std::get<cutout::Shared>(wait_cutout(app, request, cutout::Marks{8, marks}));
  EXPECT_NE(rekeyed, marked);
  EXPECT_EQ(rekeyed->pixels, marked->pixels);
  // Marks land where they are on the paper: a red line along source row 200
  // from column 150 to 250 (0.254 mm a pixel) crosses the cut-out's row 100
  // from column 50 to 150, at 1:1.
  content::marks::Marks line;
  // Dividing by 0.254 gives the pixels: 38.1 is column 150, 63.5 is column 250 and 50.8 is row
  // 200. Subtracting the area's origin of 100 gives the cut-out's coordinates.
  ASSERT_TRUE(line.stroke({{38.1F, 50.8F}, {63.5F, 50.8F}}, false, content::marks::rgba(255, 0, 0, 255), 1));
  const auto at = [](const cutout::Cutout& c, std::uint32_t x, std::uint32_t y) {
    const auto* p = &c.pixels[(std::size_t{y} * c.width + x) * 3];
    return std::array{p[0], p[1], p[2]};
  };
  const auto painted = std::get<cutout::Shared>(wait_cutout(app, {100, 100, 300, 300, sheet, 200, 200}, cutout::Marks{9, line}));
  const auto bare = std::get<cutout::Shared>(wait_cutout(app, {100, 100, 300, 300, sheet, 200, 200}));
  EXPECT_EQ(at(*painted, 100, 100), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(at(*painted, 60, 100), (std::array<std::uint8_t, 3>{255, 0, 0}));
  // Columns 40 and 160 lie just past the line's ends and row 90 lies above it, so these must match
  // the cut-out without marks.
  EXPECT_EQ(at(*painted, 40, 100), at(*bare, 40, 100));
  EXPECT_EQ(at(*painted, 160, 100), at(*bare, 160, 100));
  EXPECT_EQ(at(*painted, 100, 90), at(*bare, 100, 90));

  // A cut-out of a sheet of the other sheet reads it on the job.
  auto far = wait_cutout(app, {0, 0, 600, 400, other, 30, 20});
  ASSERT_TRUE(std::holds_alternative<cutout::Shared>(far));

  // While a read is in flight another sheet's cut-out waits.
  app.dispatch(cmd::ShowAdjacentSheet{0});
  // The 6 by 4 size has not been requested before, so no kept cut-out can answer it.
  EXPECT_TRUE(std::holds_alternative<cutout::Pending>(app.cutout({0, 0, 60, 40, other, 6, 4}, std::nullopt)));
  ASSERT_TRUE(settle(app));
}

}  // namespace export_test
