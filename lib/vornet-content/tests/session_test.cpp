/*
 * Opens in-memory sources through ContentSession::open_with and checks which reader takes them,
 * which error a refusal carries, and what an opened session answers. Test sources and stores share
 * counters or flags with the test, because the session takes ownership of them. Expected errors
 * are mostly compared whole, kind and text, so that a failure raised at a later stage cannot pass
 * for the intended one. Tests that need sample files or the PDF helper skip themselves when these
 * are absent, and the helper tests render through a real launch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "memory_source.hpp"
#include "pdf_launch.hpp"
#include "vornet-base/blake3.hpp"
#include "vornet-content/session.hpp"
#include "vornet-content/sketchup.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-skp/source.hpp"

using namespace vornet::content;
namespace fs = std::filesystem;

namespace {

using content_test::MemorySource;
using content_test::memory;

// Fills the buffer with spaces and leaves 64 bytes from the offset on, so the eight marker bytes
// fit at whatever offset is asked for. Callers move the offset to probe how far into a file the
// marker is looked for.
std::vector<std::uint8_t> with_marker_at(std::size_t offset) {
  std::vector<std::uint8_t> bytes(offset + 64, ' ');
  std::memcpy(bytes.data() + offset, "%PDF-1.7", 8);
  return bytes;
}

// Sources are opened without a PDF launch, so the choice here lies between the general refusal and
// the BIMx reader's own error. The marker may stand at the start, as in the BXCN case, or after
// four other bytes, as in 0123KPXB.
TEST(SessionOpening, OnlyAFileBearingAContainerMarkerEndsInTheBimxReadersOwnWords) {
  auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  const std::string not_a_project = "not a SketchUp model, BIMx project or PDF drawing set";
  struct Case {
    std::vector<std::uint8_t> file;
    ErrorKind kind;
    std::string detail;
  } cases[] = {
      // No marker: the BIMx reader's words would blame a format the file never claimed.
      {bytes("0123456789"), ErrorKind::Unsupported, not_a_project},
      {bytes("abc"), ErrorKind::Unsupported, not_a_project},
      {bytes("<html><body>an exported page, not a model</body></html>"), ErrorKind::Unsupported, not_a_project},
      // A marker: what the reader found, in its words.
      {bytes("BXCN\x02 and more than sixteen bytes"), ErrorKind::Unsupported, "unsupported BXCN version"},
      {bytes("0123KPXB"), ErrorKind::Malformed, "truncated BIMx container header/trailer"},
  };
  for (const auto& c : cases) {
    // The null launch means that no PDF engine is available. The session takes the source over, so
    // each case builds its own from the stored bytes.
    auto opened = ContentSession::open_with(memory(c.file), 0, nullptr);
    ASSERT_FALSE(opened);
    // Comparing the whole Error pins the text as well as the kind. A case that reached the wrong
    // reader would fail here even if both readers used the same kind.
    EXPECT_EQ(opened.error(), Error(c.kind, c.detail));
  }
}

TEST(SessionOpening, RecognitionOrderAndPdfMarkerBoundary) {
  // The marker must end within the first 1024 bytes; without an engine a PDF
  // fails there and is never offered to the BIMx reader.
  auto at_1019 = ContentSession::open_with(memory(with_marker_at(1019)), 0, nullptr);
  // The five bytes %PDF- placed at 1019 fill 1019 to 1023 and so end exactly at 1024. The version
  // digits behind them lie past the boundary and are not needed for recognition.
  ASSERT_FALSE(at_1019);
  EXPECT_EQ(at_1019.error(), Error(ErrorKind::EngineUnavailable, "PDF rendering is not available"));

  // One byte further on, the dash falls at index 1024, outside the searched head. The file then
  // counts as unrecognised and gets the general refusal instead of the missing engine error.
  auto at_1020 = ContentSession::open_with(memory(with_marker_at(1020)), 0, nullptr);
  ASSERT_FALSE(at_1020);
  EXPECT_EQ(at_1020.error().kind, ErrorKind::Unsupported);
  EXPECT_EQ(at_1020.error().detail, "not a SketchUp model, BIMx project or PDF drawing set");

  // An empty source must fail without being taken for a PDF. Just that is pinned, and the exact
  // kind is left open.
  auto empty = ContentSession::open_with(memory({}), 0, nullptr);
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().kind, ErrorKind::EngineUnavailable);

  // Four bytes hold the marker without its dash. A prefix is not enough, and a file shorter than
  // the marker must not be matched against bytes it does not have.
  auto tiny = ContentSession::open_with(memory({'%', 'P', 'D', 'F'}), 0, nullptr);
  ASSERT_FALSE(tiny);
  EXPECT_NE(tiny.error().kind, ErrorKind::EngineUnavailable);
}

// The source claims a length over the limit without holding any such data, so the refusal can be
// tested without allocating a gigabyte. It has to come from the reported length, after the head
// has shown a PDF.
TEST(SessionOpening, OversizedPdfIsRefusedBeforeReading) {
  class Huge final : public source::ReadAt {
   public:
    // One byte over the limit is the smallest length that must be refused.
    [[nodiscard]] std::uint64_t length() const override { return pdf::kMaxBytes + 1; }
    Status validate() override { return {}; }
    Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
      // Reading the head is allowed: offset 0 and at most 1024 bytes. A read beyond that returns
      // an Internal error, which would replace the expected ResourceLimit and so reveal that the
      // document was read before its size was checked.
      if (offset != 0 || buffer.size() > 1024) return std::unexpected(Error(ErrorKind::Internal, "whole file read"));
      std::memset(buffer.data(), ' ', buffer.size());
      // The marker is written after the fill, which would otherwise erase it. It needs a buffer of
      // at least five bytes.
      std::memcpy(buffer.data(), "%PDF-", 5);
      return {};
    }
  };
  // The command names a path that does not exist, so a session that got as far as starting the
  // helper would fail with another error than the one expected below.
  vornet_pdf::helper::HelperCommand never{"/nonexistent", {}};
  pdf::Launch launch{never, 8165};
  auto r = ContentSession::open_with(std::make_unique<Huge>(), 0, &launch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error(ErrorKind::ResourceLimit, "PDF exceeds the 1 GiB limit"));
}

TEST(SessionOpening, PdfThatChangesWhileItIsReadNeverReachesAHelper) {
  // The whole document is read once, and the source is checked after that
  // read: a file that changed during it is refused before any helper starts.
  class ChangesDuringRead final : public source::ReadAt {
   public:
    // The counter is shared because the source moves into open_with and may be gone when that call
    // returns an error. The test keeps its own pointer and can still read the count.
    ChangesDuringRead(std::vector<std::uint8_t> bytes, std::shared_ptr<int> whole_reads)
        : bytes_(std::move(bytes)), whole_reads_(std::move(whole_reads)) {}
    [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
    // Reports the change once the whole document has been handed out. Before that it succeeds, so
    // the early stages of opening are not disturbed.
    Status validate() override {
      if (changed_) return std::unexpected(Error(ErrorKind::SourceChanged, "changed"));
      return {};
    }
    Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
      // The offset is tested first, which keeps the subtraction from wrapping below zero.
      // Comparing the size with the remainder also avoids adding offset and size, a sum that could
      // overflow.
      if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) {
        return std::unexpected(Error(ErrorKind::Io, "read past the end"));
      }
      std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
      // A read as long as the file passes the bounds check just at offset 0, so its size alone
      // identifies a whole read. The flag is set after the copy: the read itself succeeds, and the
      // change shows up in the next validate call.
      if (buffer.size() == bytes_.size()) {
        ++*whole_reads_;
        changed_ = true;
      }
      return {};
    }
   private:
    std::vector<std::uint8_t> bytes_;
    std::shared_ptr<int> whole_reads_;
    bool changed_ = false;
  };
  // Longer than the head that is searched for the marker, so the whole read is a second one.
  std::vector<std::uint8_t> bytes = with_marker_at(0);
  // At 4096 bytes the document is longer than the 1024-byte head, so the head read cannot be
  // mistaken for the whole read. With a short file the first read would already set the flag.
  bytes.resize(4096, ' ');
  auto whole_reads = std::make_shared<int>(0);
  vornet_pdf::helper::HelperCommand never{"/nonexistent", {}};
  pdf::Launch launch{never, 8165};
  auto r = ContentSession::open_with(std::make_unique<ChangesDuringRead>(bytes, whole_reads), 0, &launch);
  ASSERT_FALSE(r);
  // The error must be the source's own. If the helper had been started from its missing path, a
  // launch failure would appear here instead.
  EXPECT_EQ(r.error(), Error(ErrorKind::SourceChanged, "changed"));
  // A count of one shows that the document was read in full and not read again after the change
  // was noticed.
  EXPECT_EQ(*whole_reads, 1);
}

// Sizes are in points, 72 to the inch, and scales in pixels per inch. A letter page is 8.5 by 11
// inches, so 600 gives 5100 by 6600 pixels. Four halvings lead from 600 to 37.5, where 318.75 by
// 412.5 becomes 319 by 413.
TEST(PdfLadder, FollowsTheResolutionRules) {
  auto letter = pdf::ladder(612, 792);
  ASSERT_EQ(letter.size(), 5u);
  EXPECT_EQ(letter[0].scale, 600.0);
  EXPECT_EQ(letter[0].size.width, 5100u);
  EXPECT_EQ(letter[0].size.height, 6600u);
  EXPECT_EQ(letter[4].scale, 37.5);
  EXPECT_EQ(letter[4].size.width, 319u);
  EXPECT_EQ(letter[4].size.height, 413u);
  // A level's id equals its place in the ladder, counted from the finest, so callers can use it to
  // name the level in a tile request.
  for (std::size_t i = 0; i < letter.size(); ++i) EXPECT_EQ(letter[i].id, i);

  auto huge = pdf::ladder(14'400, 14'400);  // 200 inches square
  ASSERT_FALSE(huge.empty());
  // A very large page starts at a lower scale: 200 inches at 150 per inch are 30,000 pixels, where
  // 600 would have given 120,000.
  EXPECT_EQ(huge[0].scale, 150.0);
  EXPECT_EQ(huge[0].size.width, 30'000u);

  // A page without width has no usable scale and gets an empty ladder. A page of almost no size
  // must still yield a bounded one, so repeated halving or scaling cannot run on.
  EXPECT_TRUE(pdf::ladder(0, 792).empty());
  EXPECT_LE(pdf::ladder(1e-9, 1e-9).size(), 32u);
}

TEST(PdfLinks, AnnotationsBecomePaperRegionsWithPageDestinations) {
  namespace links = vornet::document::links;
  // A letter page: 612 x 792 points, so one point is 0.0254 / 72 metres.
  const vornet::document::PaperSize paper{612 * 0.0254 / 72, 792 * 0.0254 / 72};
  // The factor turns points into metres. The paper is built from the same factor, so the expected
  // corners can be written as point values times m.
  const double m = 0.0254 / 72;
  vornet_pdf::protocol::PageLink to_third{72, 72, 144, 108, 2u};
  auto link = pdf::paper_link(to_third, 612, paper);
  ASSERT_TRUE(std::holds_alternative<links::Destination>(link.primary));
  // The link carries the zero-based page index 2. The destination holds it both as entry 2 and as
  // the one-based page number 3.
  EXPECT_EQ(std::get<links::Destination>(link.primary).page, (links::SheetPage{2, 3}));
  ASSERT_EQ(link.region.size(), 4u);
  EXPECT_NEAR(link.region[0].x, 72 * m, 1e-12);
  // Vertical positions are flipped against the page height: the link's 108 becomes 792 - 108 = 684
  // points and its 72 becomes 720. Corners 0 and 2 are opposite ones, so together they fix the
  // rectangle.
  EXPECT_NEAR(link.region[0].y, (792 - 108) * m, 1e-12);  // top-left corner first, y measured upward
  EXPECT_NEAR(link.region[2].x, 144 * m, 1e-12);
  EXPECT_NEAR(link.region[2].y, (792 - 72) * m, 1e-12);
  EXPECT_NEAR(link.centre.x, 108 * m, 1e-12);
  // The centre is the midpoint of the link's edges: (72 + 144) / 2 = 108 across and (72 + 108) / 2
  // = 90 down, flipped to 702 points.
  EXPECT_NEAR(link.centre.y, (792 - 90) * m, 1e-12);

  // A link without a target page still becomes a region with four corners. It is kept with a
  // reason in place of a destination, so a viewer can show the spot and say why it leads nowhere.
  vornet_pdf::protocol::PageLink outside{0, 0, 10, 10, std::nullopt};
  auto web = pdf::paper_link(outside, 612, paper);
  ASSERT_TRUE(std::holds_alternative<links::Unfollowable>(web.primary));
  EXPECT_EQ(std::get<links::Unfollowable>(web.primary).reason, "PDF link destination is not a page of this file");
  EXPECT_EQ(web.region.size(), 4u);
}

TEST(SketchUpAdapter, FileTitleDropsTheExtensionInAnyCase) {
  EXPECT_EQ(sketchup::Document::file_title("Model.SKP"), "Model");
  EXPECT_EQ(sketchup::Document::file_title("house.skp"), "house");
  EXPECT_EQ(sketchup::Document::file_title(".skp"), ".skp");
  EXPECT_EQ(sketchup::Document::file_title("plan.skb"), "plan.skb");
}

// Opening lists the model without preparing it. The calls below therefore meet three kinds of
// answer: refusals for what the format does not offer, errors for what is not prepared yet, and
// empty results that count as success.
TEST(SketchUpAdapter, SamplesOpenAsOneAvailableModel) {
  auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "sample files are not present";
  for (const char* name : {"2021_lc.skp", "Cube.skp", "face.skp", "SU99.skp"}) {
    auto bytes = kit::read_file(*dir / "skp" / name);
    ASSERT_FALSE(bytes.empty()) << name;
    auto session = ContentSession::open_with(memory(bytes), 0, nullptr);
    ASSERT_TRUE(session) << name << ": " << session.error().display();
    ASSERT_EQ(session->catalog().size(), 1u);
    EXPECT_TRUE(session->catalog()[0].available);
    EXPECT_EQ(std::get<vornet::document::entry::Model>(session->catalog()[0].kind).format, "SketchUp");
    EXPECT_EQ(session->default_entry(), 0u);
    // Tile revisions belong to sources that are drawn in tiles, and a SketchUp model has none.
    EXPECT_FALSE(session->tile_revision());
    auto plan = session->plan(0);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), Error(ErrorKind::Unsupported, std::string(kSketchUpRefusal)));
    EXPECT_EQ(session->story_level(0, 1).error(), Error(ErrorKind::Unsupported, std::string(kSketchUpRefusal)));
    EXPECT_EQ(session->bimx_document().error(), Error(ErrorKind::Unsupported, std::string(kSketchUpRefusal)));
    // The index is judged before the state of the model: entry 1 is refused because it does not
    // exist, while entry 0 exists and fails for lack of preparation.
    EXPECT_EQ(session->element_ids(1).error(), Error(ErrorKind::Missing, "SketchUp files have one model"));
    EXPECT_EQ(session->element_ids(0).error(),
              Error(ErrorKind::Missing, "SketchUp model has not been prepared; activate it first"));
    EXPECT_EQ(session->element_properties(0, vornet::model::ModelId{}).error(),
              Error(ErrorKind::Missing, "SketchUp model has not been prepared"));
    // Location and metadata succeed with empty values, so callers need not treat a SketchUp file
    // without them as an error.
    EXPECT_TRUE(session->project_location()->empty());
    EXPECT_EQ(*session->project_metadata(), vornet::document::ProjectMetadata{});
  }
  // The name ends in .skp but the file must still be refused, so recognition goes by content.
  auto not_model = ContentSession::open_with(memory(kit::read_file(*dir / "skp" / "not_a_sketchup_file.skp")), 0, nullptr);
  EXPECT_FALSE(not_model);
}

// A legacy object stream behind a newer header (LiveComponent.skp: SketchUp 21
// kept the legacy encoding) opens as one model, and the model it prepares is
// the window unit its embedded thumbnail shows: 1.25 m wide and high, 0.237 m
// deep, its ten components placed. A copy cut off inside its component
// definitions is refused when it is opened, with the text its model read
// gives, rather than listed as a model that then fails to read.
TEST(SketchUpAdapter, ALegacyStreamBehindANewerHeaderOpensAndACutOneIsRefusedAtOpening) {
  auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "sample files are not present";
  auto bytes = kit::read_file(*dir / "skp" / "LiveComponent.skp");
  // The exact size ties the test to one sample. The counts, the bounds and the cut at 60,000 bytes
  // below hold for that file alone.
  ASSERT_EQ(bytes.size(), 111'411u);
  auto opened = ContentSession::open_with(memory(bytes), 0, nullptr);
  ASSERT_TRUE(opened) << opened.error().display();
  ASSERT_EQ(opened->catalog().size(), 1u);
  EXPECT_TRUE(opened->catalog()[0].available);
  EXPECT_EQ(std::get<vornet::document::entry::Model>(opened->catalog()[0].kind).format, "SketchUp");
  auto resident = opened->resident_model_with_progress(0, textures::ModelTextureCapabilities{}, {}, {});
  ASSERT_TRUE(resident) << resident.error().display();
  const auto& g = resident->model.geometry;
  std::size_t placed = 0;
  // Triangles are added once for each instance, so a mesh placed twice counts twice. The at call
  // throws on a mesh index out of range, which turns a broken reference into a failed test.
  for (const auto& instance : g.instances) placed += g.meshes.at(instance.mesh).triangles.size();
  EXPECT_EQ(g.instances.size(), 9u);
  EXPECT_EQ(placed, 534u);
  // These corners give the stated size: 1.225 + 0.025 = 1.25 m along the first and third axes and
  // 0.232 + 0.005 = 0.237 m along the second.
  const std::array<double, 3> min{-0.025, -0.005, -0.025};
  const std::array<double, 3> max{1.225, 0.232, 1.225};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(g.bounds.min[axis], min[axis], 1e-3) << axis;
    EXPECT_NEAR(g.bounds.max[axis], max[axis], 1e-3) << axis;
  }

  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 60'000);
  const vornet_skp::source::BytesSource skp_source{vornet_skp::ByteBuf(cut.begin(), cut.end())};
  // The cut bytes are first read directly by the geometry reader. Its error then serves as the
  // expected value, so the test compares the two paths without repeating the full message.
  auto read = vornet_skp::geometry::model(skp_source, vornet_skp::SkpLimits::resident(), {});
  ASSERT_FALSE(read);
  auto refused = ContentSession::open_with(memory(cut), 0, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sketchup::from_skp(read.error()));
  EXPECT_EQ(refused.error().kind, ErrorKind::Malformed);
  EXPECT_NE(refused.error().display().find("legacy .skp parse failed"), std::string::npos) << refused.error().display();
  // Two intact files act as the counterpart: the check made at opening must refuse the cut stream
  // without turning readable models away.
  for (const char* readable : {"SU99.skp", "2020.skp"}) {
    EXPECT_TRUE(ContentSession::open_with(memory(kit::read_file(*dir / "skp" / readable)), 0, nullptr)) << readable;
  }
}

// Computes the same digest in up to three ways: by the session, by hashing the bytes directly, and
// by the command line tool where it is installed. Cancellation and a changed source follow on the
// same session, after a digest has already succeeded.
TEST(SessionDigest, EqualsBlake3OfTheWholeSourceAndFailsAfterAChange) {
  auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "sample files are not present";
  auto bytes = kit::read_file(*dir / "skp" / "ui-textured.skp");
  // The flag is shared with the source, so the test can make the file look changed after the
  // session has taken it over.
  auto changed = std::make_shared<bool>(false);
  auto session = ContentSession::open_with(std::make_unique<MemorySource>(bytes, changed), 0, nullptr);
  ASSERT_TRUE(session);
  auto digest = session->source_revision({});
  ASSERT_TRUE(digest);
  vornet::Blake3 hasher;
  hasher.update(std::span<const std::uint8_t>(bytes));
  EXPECT_EQ(*digest, hasher.finalize());
  // The tool is optional, and without it the comparison with the library hasher still stands. Its
  // output ends in a newline, which is added to the expected hex text.
  if (fs::exists("/usr/bin/b3sum")) {
    auto oracle = kit::run_process({"/usr/bin/b3sum", "--no-names", (*dir / "skp" / "ui-textured.skp").string()});
    EXPECT_EQ(vornet::to_hex(*digest) + "\n", oracle.out);
  }

  vornet::CancelToken token;
  token.cancel();
  // The earlier success must not hide the cancellation: a call with a cancelled token fails even
  // though the digest has been computed once.
  auto cancelled = session->source_revision(vornet::check_of(token));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);

  *changed = true;
  // An unchanged session object does not vouch for its source. After the change both the digest
  // and validate must fail, so a digest found earlier is not handed out for different content.
  auto after = session->source_revision({});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, ErrorKind::SourceChanged);
  EXPECT_FALSE(session->validate());
}

// An admission reserves 33,554,432 bytes, which is 32 MiB. The first result is still held when the
// second is requested, so the budget has to carry both at once.
TEST(SessionAdmission, FirstAdmissionKeepsEightMiBStanding) {
  auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "sample files are not present";
  auto session = ContentSession::open_with(memory(kit::read_file(*dir / "skp" / "face.skp")), 0, nullptr);
  ASSERT_TRUE(session);
  auto first = session->admit_initial();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->host(), 33'554'432u);
  auto second = session->admit_initial();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->host(), 33'554'432u);

  // The replacement budget allows 16 MiB, half of what one admission asks for, so the request must
  // be refused.
  auto small = vornet::content::PreparationBudget::with_limits(16u << 20, 0, true);
  // The session is moved into the new one, and the old variable must not be used after this line.
  auto starved = std::move(*session).with_preparation_budget(small);
  auto refused = starved.admit_initial();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ResourceLimit);
  // Finding the text at position 0 makes this a prefix test. The rest of the message comes from
  // the budget and is not pinned.
  EXPECT_EQ(refused.error().detail.rfind("Initial image preparation paused: ", 0), 0u);
}

// Runs a nine-page file through the real helper: catalog, metadata, plan, tile and cache first,
// then the requests a PDF session must turn down.
TEST(PdfSession, RealDrawingSetOpensWithPagesPlansAndTiles) {
  auto dir = kit::samples_dir();
  auto launch = content_test::build_tree_launch();
  if (!dir || !launch) GTEST_SKIP() << "sample files or the PDF helper are not present";
  auto bytes = kit::read_file(*dir / "pdf" / "wren-assembly-manual.pdf");
  auto session = ContentSession::open_with(memory(bytes), 25'165'824, &*launch);
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_EQ(session->catalog().size(), 9u);
  EXPECT_EQ(session->tile_revision(), "pdf1-pdfium8165");
  EXPECT_EQ(session->default_entry(), 0u);
  const auto& sheet = std::get<vornet::document::entry::Sheet>(session->catalog()[0].kind);
  EXPECT_EQ(sheet.page, 1u);
  EXPECT_EQ(sheet.pages, 9u);
  // The file's own description names its title and no author.
  auto metadata = session->project_metadata();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->title, "Tolerance-test_AssemblyManual_1");
  EXPECT_EQ(metadata->project, std::nullopt);
  EXPECT_EQ(metadata->author, std::nullopt);

  auto plan = session->plan(0);
  ASSERT_TRUE(plan) << plan.error().display();
  ASSERT_FALSE((*plan)->levels.empty());
  // The last level is taken as the coarsest, which keeps the rendering small. Tiles are requested
  // by the level's id, not by its position in the list.
  const auto& coarse = (*plan)->levels.back();
  auto tile = session->tile(0, coarse.id, 0, 0);
  ASSERT_TRUE(tile) << tile.error().display();
  // A tile holds three bytes per pixel without padding between rows. Widening the width first
  // makes the product a size_t calculation.
  EXPECT_EQ((*tile)->pixels.size(), std::size_t{(*tile)->width} * (*tile)->height * 3);
  auto again = session->tile(0, coarse.id, 0, 0);
  ASSERT_TRUE(again);
  // The addresses are compared, not the pixels: a tile rendered again would have equal content but
  // be another object.
  EXPECT_EQ(tile->get(), again->get());  // served from the cache

  auto outside = session->tile(0, 0, 1000, 0);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), Error(ErrorKind::Malformed, "PDF tile outside its level"));
  // Entries run from 0 to 8 for the nine pages, so 9 is the first index past the end.
  auto missing = session->plan(9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error(ErrorKind::Missing, "Missing PDF page"));
  auto preview = session->preview_bytes(0);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), Error(ErrorKind::Missing, "PDF pages have no stored preview"));

  // After clearing, nothing may remain counted in the raster cache. The tile pointers held by the
  // test do not keep entries in it.
  session->clear_sheet_cache();
  EXPECT_EQ(session->raster_cache().size(), 0u);

  auto ids = session->element_ids(0);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->ids.empty());
  // Empty and complete together mean that a PDF page has no elements, as opposed to a list that is
  // still being filled.
  EXPECT_TRUE(ids->complete);
  EXPECT_EQ(session->story_level(0, 0).error(), Error(ErrorKind::Unsupported, std::string(kPdfRefusal)));

  auto export_page = session->export_page(0);
  ASSERT_FALSE(export_page);
  EXPECT_EQ(export_page.error(), Error(ErrorKind::Unsupported, std::string(kPdfRefusal)));
}

// A display store in memory that counts what it is asked.
class MemoryStore final : public store::DisplayStore {
 public:
  // The native image functions do nothing: loads find nothing and saves are dropped. Sessions
  // using this store can get stored results from the thumbnail functions alone.
  std::optional<vornet::image::SheetImage> load_native(const NativeKey&, vornet::image::Format) override { return {}; }
  void save_native(const NativeKey&, vornet::image::Format, const vornet::image::SheetImage&) override {}
  bool native_spare(std::uint64_t) override { return false; }
  bool save_native_spare(const NativeKey&, const vornet::image::SheetImage&) override { return false; }
  std::optional<std::vector<std::uint8_t>> load_thumbnail(std::uint64_t entry) override {
    // Counted before the lookup, so a miss counts as a load too.
    ++loads;
    auto it = thumbs.find(entry);
    if (it == thumbs.end()) return std::nullopt;
    return it->second;
  }
  void save_thumbnail(std::uint64_t entry, std::span<const std::uint8_t> png) override {
    ++saves;
    // Creates the entry or replaces its bytes. The data is copied because the span belongs to the
    // caller.
    thumbs[entry].assign(png.begin(), png.end());
  }
  // Public so that a test can look at what was stored and put damaged bytes in its place.
  std::map<std::uint64_t, std::vector<std::uint8_t>> thumbs;
  int loads = 0;
  int saves = 0;
};

// Asks for the same preview three times under changing conditions: nothing stored, a good stored
// copy, and a damaged one. The count of saves tells which of the requests had to make the picture
// anew.
TEST(PdfSession, BrowserPreviewIsTheCoarsestTileAndIsStoredOnce) {
  auto dir = kit::samples_dir();
  auto launch = content_test::build_tree_launch();
  if (!dir || !launch) GTEST_SKIP() << "sample files or the PDF helper are not present";
  auto bytes = kit::read_file(*dir / "pdf" / "wren-assembly-manual.pdf");
  auto store = std::make_unique<MemoryStore>();
  // The plain pointer is taken before the store moves into the session. It stays usable as long as
  // that session owns the store.
  MemoryStore* seen = store.get();
  auto opened = ContentSession::open_with(memory(bytes), 25'165'824, &*launch);
  ASSERT_TRUE(opened) << opened.error().display();
  auto session = std::move(*opened).with_display_store(std::move(store));
  auto first = session.browser_preview(1, {});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_LE(std::max(first->width, first->height), 512u);
  EXPECT_EQ(seen->saves, 1);
  ASSERT_EQ(seen->thumbs.count(1), 1u);  // keyed by the page index
  // Without this the second request could be answered from the raster cache, and the test would
  // say nothing about the store.
  session.clear_sheet_cache();
  auto second = session.browser_preview(1, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(seen->saves, 1);  // answered from the store
  // PNG is lossless, so the decoded thumbnail must match the first picture byte for byte.
  EXPECT_EQ(second->pixels, first->pixels);
  // The cache stays empty after the second request, which shows that no tile was rendered for it.
  EXPECT_EQ(session.raster_cache().size(), 0u);

  seen->thumbs[1] = {1, 2, 3};  // a stored thumbnail that no longer decodes is made again
  auto third = session.browser_preview(1, {});
  ASSERT_TRUE(third);
  // The damaged copy is replaced as well as bypassed, so the count rises to two.
  EXPECT_EQ(seen->saves, 2);

  vornet::CancelToken token;
  token.cancel();
  // A good thumbnail is stored again at this point, yet the cancelled token takes precedence over
  // the quick answer.
  auto cancelled = session.browser_preview(1, vornet::check_of(token));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), Error(ErrorKind::Cancelled, "content preparation canceled"));
}

TEST(Thumbnails, EncodeWritesPlainRgbPngsAndRefusesEmptyPictures) {
  // A width of zero is refused even though the empty pixel list matches it. The next case has 2 x
  // 1 x 3 = 6 bytes to supply and brings three.
  EXPECT_FALSE(thumbnails::encode(vornet::document::Raster{0, 1, {}}));
  EXPECT_FALSE(thumbnails::encode(vornet::document::Raster{2, 1, {1, 2, 3}}));  // pixels do not match
  auto png = thumbnails::encode(vornet::document::Raster{2, 1, {255, 0, 0, 0, 0, 255}});
  ASSERT_TRUE(png);
  // The signature takes 8 bytes and the header chunk 25: length 4, type 4, data 13 and checksum 4.
  // Together that makes 33.
  ASSERT_GE(png->size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png->begin()));
  EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
  // PNG stores width and height as four bytes, highest first. The width starts at byte 16, so byte
  // 19 is its lowest, and byte 23 is that of the height.
  EXPECT_EQ((*png)[19], 2);  // width 2
  EXPECT_EQ((*png)[23], 1);  // height 1
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 2);  // colour type RGB
  EXPECT_EQ((*png)[28], 0);  // no interlace
  // The second chunk begins at byte 33 with its length, so its type stands at 37. Finding the
  // image data there rules out extra chunks after the header.
  EXPECT_EQ(std::string(png->begin() + 37, png->begin() + 41), "IDAT");  // nothing between
}

TEST(PdfSession, InternalLinksLeadToPagesOfTheSameFile) {
  auto dir = kit::samples_dir();
  auto launch = content_test::build_tree_launch();
  if (!dir || !launch) GTEST_SKIP() << "sample files or the PDF helper are not present";
  // One of the samples (the LaTeX document) has a table of contents linking to
  // later pages.
  std::size_t followable = 0;
  // Goes through the whole folder, so each sample must open and each of its pages must give a link
  // list, even an empty one.
  for (const auto& file : fs::directory_iterator(*dir / "pdf")) {
    auto session = ContentSession::open_with(memory(kit::read_file(file.path())), 0, &*launch);
    ASSERT_TRUE(session) << session.error().display();
    for (std::uint64_t page = 0; page < session->catalog().size(); ++page) {
      auto links = session->book_sheet_links(page, {});
      ASSERT_TRUE(links) << links.error().display();
      EXPECT_EQ(links->page_number, page + 1);
      for (const auto& link : links->links) {
        if (const auto* d = std::get_if<vornet::document::links::Destination>(&link.primary)) {
          ++followable;
          EXPECT_LT(d->page.entry, session->catalog().size());
          // Entries count from zero and printed pages from one, and a destination must carry a
          // matching pair.
          EXPECT_EQ(d->page.page, d->page.entry + 1);
        }
        for (const auto& corner : link.region) {
          // The margin of 1e-9 metres absorbs rounding from the conversion of points into metres.
          // Corners may lie on the paper's edge.
          EXPECT_GE(corner.y, -1e-9);
          EXPECT_LE(corner.y, links->paper.height + 1e-9);
        }
      }
    }
  }
  // Guards the checks inside the loops: without a single link that leads to a page they would pass
  // without having tested a destination.
  EXPECT_GT(followable, 0u);
}

}  // namespace
