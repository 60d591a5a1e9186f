// Drawing choices and overlays, scene tags, and ranking models for "Show in 3D",
// against a fake content source.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "vornet-view/scene/drawing.hpp"

namespace {

using namespace vornet::view;
using vornet::document::Entry;

// Answers from public fields that a test fills in and changes between calls. Sheets and bounds are
// keyed by position in the catalog, and a missing key is an error, so leaving one out is how a
// test makes an entry unreadable. Some drawing names and story 9 trigger failures of their own.
class FakeSource : public DrawingSource {
 public:
  vornet::document::Catalog entries;
  std::map<std::uint64_t, Outcome<SheetDrawings>> sheets;
  std::map<std::uint64_t, Outcome<vornet::model::Bounds>> bounds;
  // Two levels: an empty optional means nothing stands in the way, a string inside it is the
  // reason the plan is unavailable.
  Outcome<std::optional<std::string>> plan = std::optional<std::string>{};
  Outcome<std::shared_ptr<const OverlayImage>> image = std::make_shared<const OverlayImage>();
  // Lets a test show that a check failed before the image was asked for.
  int image_reads = 0;
  bool source_valid = true;

  [[nodiscard]] const vornet::document::Catalog& catalog() const override { return entries; }
  Outcome<SheetDrawings> drawings(std::uint64_t sheet, const vornet::CancelCheck&) override {
    const auto it = sheets.find(sheet);
    if (it == sheets.end()) return std::unexpected(std::string("no layout"));
    return it->second;
  }
  // Returns a 4 by 3 rectangle at the given elevation, or at 0 when none is passed, so the height
  // of a corner tells a test which elevation the caller handed over.
  Outcome<WorldPlacement> world(std::uint64_t, const SheetDrawing& d, std::optional<double> elevation) override {
    if (d.name == "broken") return std::unexpected(std::string("Placement is degenerate"));
    WorldPlacement w;
    const double z = elevation.value_or(0);
    w.corners = {{{0, 0, z}, {4, 0, z}, {4, 3, z}, {0, 3, z}}};
    // The two normals fall on either side of the limit for a plan: 0.866 along z is too little,
    // while -1 passes because the sign does not matter.
    w.normal = d.name == "elevation" ? Vec3d{0, 0.5, 0.866} : Vec3d{0, 0, -1};
    // For the downward normal the plane reads -z + d = 0, so d is the elevation itself.
    w.d = z;
    return w;
  }
  // The box has a volume of 10 x 10 x 3 = 300, the largest overlap a model can reach in the
  // ranking test.
  Outcome<vornet::model::Bounds> region(std::uint64_t, const SheetDrawing& d) override {
    if (d.name == "noregion") return std::unexpected(std::string("Drawing has no region"));
    return vornet::model::Bounds{{0, 0, 0}, {10, 10, 3}};
  }
  Outcome<double> story_level(std::uint64_t, std::uint32_t story) override {
    if (story == 9) return std::unexpected(std::string("no such story"));
    return 3.0 * story;
  }
  Outcome<vornet::model::Bounds> model_bounds(std::uint64_t model) override {
    const auto it = bounds.find(model);
    if (it == bounds.end()) return std::unexpected(std::string("Model entry unavailable"));
    return it->second;
  }
  Done validate_source() override {
    if (!source_valid) return std::unexpected(std::string("Source changed"));
    return {};
  }
  Outcome<std::optional<std::string>> plan_unavailable(std::uint64_t) override { return plan; }
  Outcome<std::shared_ptr<const OverlayImage>> overlay_image(std::uint64_t, std::uint8_t, std::uint32_t,
                                                             const vornet::CancelCheck&) override {
    ++image_reads;
    return image;
  }
};

// The defaults describe a sheet that can be offered: tests pass another code or more pages to have
// it left out or refused.
Entry sheet(std::optional<std::string> title, std::uint8_t code = 0, std::uint64_t pages = 1) {
  Entry e;
  e.title = std::move(title);
  vornet::document::entry::Sheet s;
  s.pages = pages;
  e.kind = s;
  e.code = code;
  return e;
}

Entry model_entry(std::string title) {
  Entry e;
  e.title = std::move(title);
  e.kind = vornet::document::entry::Model{"SDA"};
  return e;
}

// Leaving out the story means that no level is looked up and the drawing is placed without an
// elevation.
SheetDrawing drawing(std::string name, std::uint64_t key, std::optional<std::uint32_t> story = std::nullopt) {
  SheetDrawing d;
  d.name = std::move(name);
  d.key = key;
  d.story = story;
  return d;
}

TEST(DrawingChoices, TitlesPlacementsAndLimits) {
  FakeSource src;
  // Positions matter here, since choices refer to entries by index: 0 is a sheet without a title,
  // 1 a model, 2 a sheet with code 2 and 3 an ordinary sheet.
  src.entries = {sheet(std::nullopt), model_entry("Model"), sheet("A-101", 2), sheet("A-102")};
  SheetDrawings first;
  first.drawings = {drawing("Ground floor", 7, 1), drawing("broken", 8), drawing("elevation", 9), drawing("Roof", 10, 9)};
  first.drawings[1].unplaced.reset();
  SheetDrawing unplaced = drawing("Detail", 11);
  unplaced.unplaced = "Drawing is not placed in the model";
  first.drawings.push_back(unplaced);
  src.sheets[0] = first;
  src.sheets[2] = first;  // kind code 2: never offered
  const auto list = drawing::choices(src, 1, {});
  // The five come from sheet 0. Sheet 3 has no layout in the fake, and its error adds nothing but
  // does not spoil the list. Drawings that cannot be placed stay listed, with the reason in place
  // of a placement.
  ASSERT_EQ(list.size(), 5u);
  // An entry without a title is shown as "Sheet".
  EXPECT_EQ(list[0].title, "Sheet / Ground floor");
  EXPECT_EQ(list[0].entry, 0u);
  EXPECT_EQ(list[0].drawing, 7u);
  EXPECT_EQ(std::get<WorldPlacement>(list[0].placement).corners[0][2], 3.0);  // story 1 at 3 m
  EXPECT_TRUE(list[0].is_plan());
  EXPECT_EQ(std::get<std::string>(list[1].placement), "Placement is degenerate");
  EXPECT_FALSE(list[1].is_plan());
  EXPECT_FALSE(list[2].is_plan());  // |0.866| is below 0.9
  EXPECT_EQ(std::get<WorldPlacement>(list[3].placement).corners[0][2], 0.0);  // unreadable story: no elevation
  EXPECT_EQ(std::get<std::string>(list[4].placement), "Drawing is not placed in the model");

  // 513 drawings: the last is not listed.
  SheetDrawings many;
  for (std::uint64_t i = 0; i < 513; ++i) many.drawings.push_back(drawing("d", i));
  // Sheet 3 could add five more, so a result of 512 shows that the limit holds for the whole list
  // and not for a single sheet.
  src.sheets = {{0, many}, {3, first}};
  EXPECT_EQ(drawing::choices(src, 1, {}).size(), 512u);
  // Layouts past 16 MiB end the list; that sheet contributes nothing.
  SheetDrawings heavy = first;
  // 16 MiB is 16,777,216 bytes, so this layout fits with 216 to spare. The 1000 bytes of the next
  // sheet go over, and only the first five drawings remain.
  heavy.layout_bytes = 16'777'000;
  SheetDrawings more = first;
  more.layout_bytes = 1000;
  src.sheets = {{0, heavy}, {3, more}};
  EXPECT_EQ(drawing::choices(src, 1, {}).size(), 5u);
  // Cancelling gives an empty list, as there is no error to return here.
  EXPECT_TRUE(drawing::choices(src, 1, [] { return true; }).empty());
}

TEST(DrawingOverlay, PrepareChecksInOrderAndKeepsTheOldOverlayOnFailure) {
  FakeSource src;
  src.entries = {sheet("A-101")};
  // Choice 0 can be placed and choice 1 cannot, because the fake refuses the name "broken".
  src.sheets[0] = SheetDrawings{{drawing("Plan", 1), drawing("broken", 2)}, 0};
  ModelScene scene;
  scene.model_bounds = {{0, 0, 0}, {4, 6, 2}};
  scene.choices = drawing::choices(src, 0, {});
  ASSERT_EQ(scene.choices.size(), 2u);

  // The failures are set up one at a time in the order the checks run. Moving a check in prepare
  // would change which message comes first.
  EXPECT_EQ(drawing::prepare(scene, src, 5, false, 1, 0, {}).error(), "Drawing choice unavailable");
  EXPECT_EQ(drawing::prepare(scene, src, 1, false, 1, 0, {}).error(), "Placement is degenerate");
  EXPECT_EQ(drawing::prepare(scene, src, 0, false, drawing::kNoCompression, 0, {}).error(),
            "Drawing overlays require GPU ASTC, BC7 or ETC2 compression");
  // Bad choice, bad placement and missing compression were all found before the image was read.
  EXPECT_EQ(src.image_reads, 0);
  src.plan = std::optional<std::string>{"Sheet raster missing"};
  EXPECT_EQ(drawing::prepare(scene, src, 0, false, 1, 0, {}).error(), "Drawing placement unavailable: Sheet raster missing");
  src.plan = std::optional<std::string>{};
  src.image = std::unexpected(std::string("Image too large"));
  // The title of the choice is put in front of an image error, so that the message names the
  // drawing concerned.
  EXPECT_EQ(drawing::prepare(scene, src, 0, false, 1, 0, {}).error(), "A-101 / Plan: Image too large");
  src.image = std::make_shared<const OverlayImage>();

  ASSERT_TRUE(drawing::prepare(scene, src, 0, true, 1, 0, {}));
  ASSERT_TRUE(scene.overlay);
  // Corner (0, 0, 0) about the centre (2, 3, 1): (x - 2, z - 1, 3 - y).
  EXPECT_EQ(scene.overlay->corners[0], (Vec3f{-2, -1, 3}));
  // Plane z = 0 (normal -z, d 0) becomes y-plane through the centre's offset.
  EXPECT_EQ(scene.overlay->plane, (Plane{0, -1, 0, -1}));
  // The overlay was prepared with the cut switched on, so its plane is also the scene's cut plane.
  EXPECT_EQ(scene.cut_plane(), scene.overlay->plane);
  EXPECT_TRUE(drawing::validate_cut_plane(scene.overlay->plane));
  const auto before = scene.overlay->plane;
  // This call asks for no cut and is cancelled. The cut flag and plane checked next must still be
  // those of the earlier call, so prepare may not touch the overlay before it has succeeded.
  EXPECT_EQ(drawing::prepare(scene, src, 0, false, 1, 0, [] { return true; }).error(), "Drawing loading canceled");
  EXPECT_TRUE(scene.overlay->cut);
  EXPECT_EQ(scene.overlay->plane, before);

  EXPECT_EQ(drawing::validate_cut_plane({0, 0, 0, 1}).error(), "Section cut requires a finite nonzero plane");
  EXPECT_FALSE(drawing::validate_cut_plane({std::nanf(""), 1, 0, 1}));
  EXPECT_FALSE(scene.render_plane({0, 0, 2e12}, 0));
  // The plane y = 3 passes through the centre, so its offset becomes 0, and model +y turns into
  // scene -z.
  EXPECT_EQ(scene.render_plane({0, 1, 0}, -3), (Plane{0, 0, -1, 0}));
}

TEST(SceneTags, HiddenGroupsByTagOrElement) {
  SceneTags tags;
  // A group lists tags and then elements, as pairs of slot and id. With tag 1 hidden and element 7
  // hidden in slot 1, the first group goes by its tag and the third by its element. The second
  // matches neither, and the last has no elements and a tag that is not hidden.
  tags.groups = {{{1}, {{0, 5}}}, {{2}, {{0, 5}}}, {{}, {{1, 7}}}, {{3}, {}}};
  vornet::model::HiddenEntities hidden;
  hidden.slots[1] = std::make_shared<const vornet::model::HiddenEntities::Set>(vornet::model::HiddenEntities::Set{7});
  EXPECT_EQ(tags.hidden_groups({1}, hidden), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(tags.hidden_groups({}, {}), (std::vector<bool>{false, false, false, false}));
}

TEST(ShowInThreeD, SheetDrawingChecks) {
  FakeSource src;
  src.entries = {sheet("A"), model_entry("M"), sheet("B", 0, 3)};
  src.sheets[0] = SheetDrawings{{drawing("Plan", 4, 2), drawing("Roof", 5, 9)}, 0};
  // The checks run from the entry to the drawing: index 9 is outside the catalog, 1 is a model, 2
  // has three pages, and key 6 is not on sheet 0.
  EXPECT_EQ(show::sheet_drawing(src, 9, 4, {}).error(), "Destination sheet unavailable");
  EXPECT_EQ(show::sheet_drawing(src, 1, 4, {}).error(), "Destination is not a sheet");
  EXPECT_EQ(show::sheet_drawing(src, 2, 4, {}).error(), "Drawings on multipage sheets cannot be shown in 3D");
  EXPECT_EQ(show::sheet_drawing(src, 0, 6, {}).error(), "Destination drawing not found on its sheet");
  EXPECT_EQ(show::sheet_drawing(src, 0, 4, {})->name, "Plan");
  EXPECT_TRUE(show::check_overlay(src, 0, 4, 1, {}));
  // Finding the drawing is not enough, its story must be readable too. The list of choices falls
  // back to no elevation in this case, but here the error is passed on.
  EXPECT_EQ(show::check_overlay(src, 0, 5, 1, {}).error(), "no such story");
}

TEST(ShowInThreeD, RankingPrefersTheLargestOverlap) {
  FakeSource src;
  // The last entry is left blank to show the name used for a model without a title.
  src.entries = {sheet("A"), model_entry("Small"), model_entry("Large"), Entry{}};
  src.sheets[0] = SheetDrawings{{drawing("Plan", 4), drawing("noregion", 5)}, 0};
  src.bounds[1] = vornet::model::Bounds{{0, 0, 0}, {5, 5, 3}};
  src.bounds[2] = vornet::model::Bounds{{-10, -10, -1}, {20, 20, 9}};
  src.bounds[3] = vornet::model::Bounds{{100, 100, 100}, {101, 101, 101}};
  auto r = show::rank(src, 0, 4, {1, 2, 3, 7}, std::nullopt, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->candidates.size(), 4u);
  // The overlap is the shared volume. The small model lies within the region and shares 5 x 5 x 3
  // = 75, the large one encloses it and shares 300, and the third is far away.
  EXPECT_EQ(std::get<double>(r->candidates[0].overlap), 75.0);
  EXPECT_EQ(std::get<double>(r->candidates[1].overlap), 300.0);
  EXPECT_EQ(std::get<double>(r->candidates[2].overlap), 0.0);
  EXPECT_EQ(r->candidates[2].name, "3D model");
  // A model that cannot be read stays among the candidates with its error and does not fail the
  // ranking.
  EXPECT_EQ(std::get<std::string>(r->candidates[3].overlap), "Model entry unavailable");
  // The choice is a position in the candidate list, not a catalog index: 1 stands for entry 2.
  EXPECT_EQ(r->chosen, 1u);

  // Ties: the earlier wins unless the later is preferred.
  src.bounds[1] = src.bounds[2];
  EXPECT_EQ(show::rank(src, 0, 4, {1, 2}, std::nullopt, {})->chosen, 0u);
  EXPECT_EQ(show::rank(src, 0, 4, {1, 2}, 2, {})->chosen, 1u);
  // No overlap anywhere: the preferred model, else the first.
  EXPECT_EQ(show::rank(src, 0, 4, {3, 3}, std::nullopt, {})->chosen, 0u);
  // No region: every overlap is 0 and the preferred (or first) is chosen.
  auto none = show::rank(src, 0, 5, {1, 2}, 2, {});
  // A drawing without a region does not fail the ranking. The reason is kept in region, and the
  // user's preference decides.
  ASSERT_TRUE(none);
  EXPECT_EQ(std::get<std::string>(none->region), "Drawing has no region");
  EXPECT_EQ(std::get<double>(none->candidates[0].overlap), 0.0);
  EXPECT_EQ(none->chosen, 1u);
  // An unknown drawing key is handled the same way. The preferred model 7 is not among the
  // candidates, so the first is taken.
  EXPECT_EQ(show::rank(src, 0, 99, {1, 2}, 7, {})->chosen, 0u);
  // With no candidates there is nothing to choose, but the call itself succeeds.
  EXPECT_FALSE(show::rank(src, 0, 4, {}, std::nullopt, {})->chosen);

  // The same entry 300 times: repeats are not merged, and the list is cut at 256.
  std::vector<std::uint64_t> lots(300, 1);
  EXPECT_EQ(show::rank(src, 0, 4, lots, std::nullopt, {})->candidates.size(), 256u);
  EXPECT_EQ(show::rank(src, 0, 4, lots, std::nullopt, [] { return true; }).error(), "Canceled");
  // A source that no longer validates fails the whole ranking, even though the model's bounds
  // could still be read.
  src.source_valid = false;
  EXPECT_EQ(show::rank(src, 0, 4, {1}, std::nullopt, {}).error(), "Source changed");
}

}  // namespace
