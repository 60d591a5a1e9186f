// The home screen on the headless harness: recent files with the loaders'
// facts, problems, selection by keyboard, opening by double click, removal,
// clearing the history, and the layout and progress rules.
#include <vornet-desk/home/parts.hpp>

#include "desk_rig.hpp"

namespace {

using namespace desk_test;
namespace command = vornet::app::application::command;
using vornet::ui::HomePreview;
using vornet::ui::home::geometry::band_height;
using vornet::ui::home::geometry::card_width;
using vornet::ui::home::geometry::list_width;
using vornet::ui::home::geometry::margins;
namespace file_action = vornet::ui::file_action;

// Builds a state whose history holds the given paths in the order given. The tests lean on that
// order: the first path is the entry shown in detail before anything is clicked.
State with_recents(std::vector<std::string> paths) {
  State s;
  s.recents = vornet::app::history::History(std::move(paths));
  return s;
}

TEST(HomeLayout, MarginsColumnsAndBands) {
  // The side margin changes in steps, not gradually: 699 still gives 16 while 700 gives 32.
  // Testing both sides of the step pins the comparison as "from 700 on".
  EXPECT_EQ(margins(699).side, 16);
  EXPECT_EQ(margins(699).top, 16);
  EXPECT_EQ(margins(700).side, 32);
  EXPECT_EQ(margins(1400).side, 40);
  EXPECT_EQ(margins(2000).side, 48);
  EXPECT_EQ(list_width(559), 559) << "narrow: the list takes the content width";
  // From 560 on, the list shares the width with the detail column. One point less and it takes
  // everything, so 559 gives 559 but 560 gives 240.
  EXPECT_EQ(list_width(560), 240);
  EXPECT_EQ(list_width(1136), 480);
  EXPECT_EQ(list_width(1280), 540);
  // The first argument decides whether the band may grow at all: at 599 it stays at 96 whatever
  // the other two are, and from 600 on the second argument sets the height.
  EXPECT_EQ(band_height(599, 800, 1000), 96);
  EXPECT_NEAR(band_height(600, 422, 1000), 200, 1e-4);
  EXPECT_EQ(band_height(600, 632, 1000), 240);
  EXPECT_EQ(band_height(600, 716, 1000), 256);
  EXPECT_EQ(band_height(600, 107, 1000), 140);
  // The third argument caps the result: 300 - 144 = 156, although 716 would otherwise give 256. In
  // the next case 100 - 144 is negative, and the height stops at 96 instead of following it down.
  EXPECT_EQ(band_height(600, 716, 300), 156) << "never taller than the column less 144";
  EXPECT_EQ(band_height(600, 716, 100), 96);
  // Both cases leave 64 points beside the card: 224 - 64 = 160 and 444 - 64 = 380.
  EXPECT_EQ(card_width(224), 160);
  EXPECT_EQ(card_width(444), 380);
}

TEST(HomeLayout, FallbackInk) {
  using vornet::ui::preview_frame::fallback_ink;
  EXPECT_EQ(fallback_ink(gui::Color32::white()), gui::Color32::rgb(86, 95, 106));
  EXPECT_EQ(fallback_ink(gui::Color32::black()), gui::Color32::rgb(184, 194, 207));
  // A mid grey reaches 4.5 with neither secondary colour.
  const auto grey = fallback_ink(gui::Color32::rgb(128, 128, 128));
  // Against this grey, black has a contrast of about 5.3 and white about 3.9. The test accepts
  // either, so it fixes only that the ink falls back to a pure colour.
  EXPECT_TRUE(grey == gui::Color32::black() || grey == gui::Color32::white());
}

TEST(HomeLoading, RendererProgress) {
  using vornet::ui::home::loading::renderer_progress;
  // Without a count the renderer still has a stage, 4, but kind 0 tells the panel that there is no
  // measured progress to draw.
  auto none = renderer_progress(std::nullopt);
  EXPECT_EQ(none.stage, 4);
  EXPECT_EQ(none.kind, 0u);
  // With a count the pair is read as done and total, so 120 of 480 gives 120 / 480 = 0.25, and
  // kind becomes 1.
  auto counted = renderer_progress(std::pair<std::uint64_t, std::uint64_t>{120, 480});
  EXPECT_EQ(counted.kind, 1u);
  EXPECT_EQ(counted.stage, 4);
  ASSERT_TRUE(counted.fraction());
  EXPECT_FLOAT_EQ(*counted.fraction(), 0.25f);
  // A total of zero must not be divided by. It moves on to stage 5 and gives no fraction, so
  // callers have to test the optional before reading it.
  auto empty = renderer_progress(std::pair<std::uint64_t, std::uint64_t>{0, 0});
  EXPECT_EQ(empty.stage, 5) << "no count shows the first view";
  EXPECT_FALSE(empty.fraction());
}

TEST(Home, ListsRecentsWithFactsAndProblems) {
  Rig rig(with_recents({"/p/alpha.bimx", "/p/gone.skp", "/p/locked.pdf"}));
  // Only title and author are filled in. The project name is left unset on purpose, as the "Not
  // available" check below depends on it.
  HomePreview alpha;
  alpha.path = "/p/alpha.bimx";
  alpha.title = "Alpha House";
  alpha.author = "A. Builder";
  HomePreview gone;
  gone.path = "/p/gone.skp";
  gone.problem = HomePreview::Problem::Missing;
  HomePreview locked;
  locked.path = "/p/locked.pdf";
  locked.problem = HomePreview::Problem::Unreadable;
  locked.causes = {"permission denied"};
  // One preview for each recent path, each carrying its own path and covering a different outcome:
  // loaded, missing and unreadable.
  rig.services.home_previews = {alpha, gone, locked};
  rig.h.step();
  rig.settle();
  EXPECT_NE(rig.h.node("/p/alpha.bimx"), nullptr);
  EXPECT_NE(rig.h.node("/p/gone.skp"), nullptr);
  EXPECT_NE(rig.h.node("Open project"), nullptr) << "the first entry is detailed";
  EXPECT_NE(rig.h.node("A. Builder"), nullptr);
  EXPECT_NE(rig.h.node("Not available"), nullptr) << "the project name is unknown";
  // The screen reports back through the services that it is showing and which entry it is on.
  // Nothing has been clicked yet, so the focus is the first path.
  EXPECT_TRUE(rig.services.home.visible);
  EXPECT_EQ(rig.services.home.focus, "/p/alpha.bimx");

  // Rows are found by their accessible label, which is the full path. This click changes the
  // selection and so the entry whose details and problem text are shown.
  rig.h.click("/p/locked.pdf");
  rig.settle();
  EXPECT_EQ(rig.desk->application().state().selected_recent, "/p/locked.pdf");
  EXPECT_NE(rig.h.node("File unreadable"), nullptr);
  EXPECT_NE(rig.h.node("Check file access or remove this shortcut from recent files. Opening rechecks the source."),
            nullptr);
  EXPECT_FALSE(rig.services.file_action) << "a single click selects without opening";
  // Only the last retry is compared, so earlier requests in the list would not disturb the check.
  EXPECT_EQ(rig.services.home.retry.back(), "/p/locked.pdf") << "a click retries a failed preview";

  // A missing file gets different advice from an unreadable one: reconnecting the drive instead of
  // checking access.
  rig.h.click("/p/gone.skp");
  rig.settle();
  EXPECT_NE(rig.h.node("Reconnect the drive or remove this shortcut from recent files. Opening rechecks the source."),
            nullptr);
}

TEST(Home, KeyboardSelectionStaysAtTheEnds) {
  Rig rig(with_recents({"/a.pdf", "/b.pdf"}));
  // Clicking selects the last row and gives the arrow keys a place to start from.
  rig.h.click("/b.pdf");
  rig.settle();
  // Already on the last row, so Down must leave the selection alone and not wrap round to /a.pdf.
  rig.h.key(gui::Key::ArrowDown);
  rig.settle();
  EXPECT_EQ(rig.desk->application().state().selected_recent, "/b.pdf");
  rig.h.key(gui::Key::ArrowUp);
  rig.settle();
  EXPECT_EQ(rig.desk->application().state().selected_recent, "/a.pdf");
  // Keyboard focus has to move with the selection, otherwise the next arrow key would act from a
  // row other than the highlighted one.
  ASSERT_NE(rig.focused(), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "/a.pdf");
  // The same rule at the other end: Up on the first row does not wrap to /b.pdf.
  rig.h.key(gui::Key::ArrowUp);
  rig.settle();
  EXPECT_EQ(rig.desk->application().state().selected_recent, "/a.pdf");
}

TEST(Home, DoubleClickAndOpenProjectOpenThePath) {
  Rig rig(with_recents({"/a.pdf", "/b.pdf"}));
  // The point is taken once, before the first click, so that both clicks land on the same spot
  // even if selecting the row changes the layout.
  const gui::Vec2 b = rig.h.get("/b.pdf").bounds.center();
  rig.h.click_at(b);
  // A single step separates the clicks, so that they are taken together as a double click instead
  // of two selections.
  rig.h.step();
  rig.h.click_at(b);
  rig.settle();
  ASSERT_TRUE(rig.services.file_action);
  // The request is a variant. Asking with get_if turns a wrong kind of request into a failed
  // assertion instead of an exception.
  auto* open = std::get_if<file_action::OpenPath>(&*rig.services.file_action);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->path, "/b.pdf");
  // Cleared so that the next assertion can be met only by a request from the button, not by the
  // one left from the double click.
  rig.services.file_action.reset();
  rig.h.click("Open project");
  rig.settle();
  ASSERT_TRUE(rig.services.file_action);
  // The button opens the selected entry, /b.pdf, and not the first one in the list.
  EXPECT_EQ(std::get<file_action::OpenPath>(*rig.services.file_action).path, "/b.pdf");
}

TEST(Home, RemovingTheLastEntryShowsTheFirstStart) {
  Rig rig(with_recents({"/only.pdf"}));
  // The pointer is placed on the row before the remove button is looked up by its label.
  rig.h.move_to(rig.h.get("/only.pdf").bounds.center());
  rig.settle();
  rig.h.click("Remove from recent files");
  rig.settle();
  EXPECT_EQ(rig.count<command::RemoveRecent>(), 1);
  EXPECT_TRUE(rig.desk->application().state().recents.entries().empty());
  // With no entries left there is nothing to open in detail, so "Open project" goes and the first
  // start offers "Open file". That button asks for the chooser, as it has no path to open.
  EXPECT_EQ(rig.h.node("Open project"), nullptr);
  rig.h.click("Open file");
  rig.settle();
  ASSERT_TRUE(rig.services.file_action);
  EXPECT_TRUE(std::holds_alternative<file_action::OpenChooser>(*rig.services.file_action));
}

TEST(Home, ClearHistoryAsksAndEscapeKeepsIt) {
  Rig rig(with_recents({"/a.pdf", "/b.pdf"}));
  // This click only raises the question; the entries stay until the dialog's own button is
  // pressed.
  rig.h.click("Clear history");
  rig.settle();
  ASSERT_NE(rig.h.node("Clear recent-file history?"), nullptr);
  ASSERT_NE(rig.focused(), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "Cancel") << "Cancel takes focus first";
  rig.h.key(gui::Key::Escape);
  rig.settle();
  EXPECT_EQ(rig.h.node("Clear recent-file history?"), nullptr);
  EXPECT_EQ(rig.desk->application().state().recents.entries().size(), 2u);
  ASSERT_NE(rig.focused(), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "Clear history") << "focus returns to the heading's button";

  rig.h.click("Clear history");
  rig.settle();
  // While the dialog is open two nodes share this label. The click below takes the last one, so it
  // relies on the dialog's nodes coming after those of the screen behind it.
  const auto buttons = rig.h.nodes("Clear history");
  ASSERT_EQ(buttons.size(), 2u) << "the heading's and the dialog's";
  rig.h.click_at(buttons.back()->bounds.center());
  rig.settle();
  EXPECT_EQ(rig.count<command::ClearRecents>(), 1);
  EXPECT_TRUE(rig.desk->application().state().recents.entries().empty());
}

TEST(Home, BannersForHistoryAndOpeningFailures) {
  State s = with_recents({"/a.pdf"});
  s.history_failure = vornet::app::Failure(vornet::app::FailureCode::Internal);
  // Stage 1 selects the wording for a failed save. The second check makes sure the wording for a
  // failed read is not shown along with it.
  s.history_stage = 1;
  Rig rig(std::move(s));
  EXPECT_NE(rig.h.node("Recent files couldn\u2019t be saved"), nullptr);
  EXPECT_EQ(rig.h.node("Recent files couldn\u2019t be read"), nullptr);
}

TEST(Home, SteadyScreenAsksForNoRepaint) {
  Rig rig(with_recents({"/a.pdf", "/b.skp", "/c.bimx"}));
  // Settling first lets the opening frames pass, so that the short run afterwards judges the
  // screen at rest. A screen that kept asking for another frame could not finish within it.
  rig.settle();
  const auto r = rig.h.run(3);
  ASSERT_TRUE(r) << r.error();
}

}  // namespace

namespace illustration_test {

using vornet::ui::home::HomeIllustration;
using vornet::ui::home::illustration_tint;

// The meshes drawn with the texture registered under `name`: their bounds
// in physical pixels and the colour of their first vertex.
struct Drawn {
  // Starts inside out, with the minimum above the maximum, so that the first union takes on the
  // vertex's own position instead of stretching from the origin.
  gui::Rect bounds{{1e9f, 1e9f}, {-1e9f, -1e9f}};
  gui::Color32 colour;
  int meshes = 0;
  gui::TextureId texture = 0;
};
// Finds meshes by the registered name of their texture. When none match, the count is 0 and the
// bounds stay inside out, so check `meshes` before using the rest. With several matches, texture
// and colour come from the last one.
Drawn drawn(const gui::FrameOutput& out, const gui::TextureRegistry& registry, const std::string& name) {
  Drawn d;
  for (const auto& p : out.primitives) {
    // Empty meshes are skipped because the first vertex is read just below.
    if (registry.name(p.mesh.texture) != name || p.mesh.vertices.empty()) continue;
    ++d.meshes;
    d.texture = p.mesh.texture;
    d.colour = p.mesh.vertices.front().color;
    for (const auto& v : p.mesh.vertices) d.bounds = d.bounds.union_with({v.pos, v.pos});
  }
  return d;
}

TEST(HomeIllustration, PlacedCentredWithinItsMarginsAndLargestSide) {
  // The expected sizes follow from artwork of 896 by 1000, a margin of 24 on each side and a
  // largest side of 720. A width of 448 leaves 448 - 48 = 400, hence a height of 1000 * 400 / 896
  // = 446.4; a height of 300 leaves 252, hence a width of 225.8. A height of 48 leaves nothing, so
  // nothing is placed.
  struct Case {
    gui::Rect area;
    std::optional<gui::Vec2> size;  // none: nothing painted
  } cases[] = {
      {{{0, 0}, {47, 800}}, std::nullopt},  // narrower than the two margins
      {{{0, 0}, {800, 48}}, std::nullopt},
      {{{0, 0}, {1000, 1000}}, gui::Vec2{896 * 0.72f, 720}},          // the largest side rules
      {{{100, 50}, {548, 1050}}, gui::Vec2{400, 1000 * 400 / 896.0f}},  // the width rules
      {{{0, 0}, {2000, 300}}, gui::Vec2{896 * 0.252f, 252}},           // the height rules
  };
  for (const auto& c : cases) {
    const auto placed = HomeIllustration::placed(c.area);
    // Compared as an assertion so that the size is read below only when both the result and the
    // expectation hold one.
    ASSERT_EQ(placed.has_value(), c.size.has_value()) << c.area.width() << "x" << c.area.height();
    if (!placed) continue;
    EXPECT_NEAR(placed->width(), c.size->x, 0.01f);
    EXPECT_NEAR(placed->height(), c.size->y, 0.01f);
    EXPECT_NEAR(placed->center().x, c.area.center().x, 0.01f);
    EXPECT_NEAR(placed->center().y, c.area.center().y, 0.01f);
  }
  // The size placed in the 1000 by 1000 case. At density 2 it gives 1290.24, rounded to 1290; at
  // density 4 both 2580 and 2880 exceed the limit and are cut separately, so the proportions are
  // not kept there.
  const gui::Rect target{{0, 0}, {645.12f, 720}};
  EXPECT_EQ(HomeIllustration::pixels(target, 1), (std::array<std::uint32_t, 2>{645, 720}));
  EXPECT_EQ(HomeIllustration::pixels(target, 2), (std::array<std::uint32_t, 2>{1290, 1440}));
  EXPECT_EQ(HomeIllustration::pixels(target, 4), (std::array<std::uint32_t, 2>{2048, 2048})) << "at most 2048";
  EXPECT_EQ(HomeIllustration::pixels({{0, 0}, {0.2f, 0.2f}}, 1), (std::array<std::uint32_t, 2>{1, 1})) << "at least 1";
}

TEST(HomeIllustration, TintIsTheColourScaledInLinearLight) {
  // Consistent with a factor of 0.32: alpha is 0.32 * 255 = 81.6, rounded to 82, while 0.32 in
  // linear light encodes to about 0.60 in sRGB, which is 153. Scaling the encoded value directly
  // would give 82 for the colours too.
  EXPECT_EQ(illustration_tint(gui::Color32::white()), (gui::Color32{153, 153, 153, 82}));
  EXPECT_EQ(illustration_tint(gui::Color32::black()), (gui::Color32{0, 0, 0, 82}));
}

// With an empty history the first-start view paints the home illustration
// behind the "Open file" button, resampled to its pixel size, and makes it
// again when the display density changes.
TEST(HomeIllustration, FirstStartPaintsItAroundTheOpenButton) {
  Rig rig;
  auto registry = std::make_shared<gui::TextureRegistry>();
  // Put in place before the first settled frame, and kept here as well, so that the test can look
  // up names and uploads in the registry the view draws with.
  rig.services.textures = registry;
  rig.settle();
  const auto first = drawn(rig.h.output(), *registry, "kestrin-home-illustration");
  ASSERT_EQ(first.meshes, 1) << "the first-start view paints the illustration once";
  const auto& button = rig.h.get("Open file").bounds;
  EXPECT_NEAR(first.bounds.center().x, button.center().x, 1.5f);
  // The painted shape keeps the 896 to 1000 proportions of the artwork; the tolerance allows for
  // rounding to pixels.
  EXPECT_NEAR(first.bounds.width() / first.bounds.height(), 0.896f, 0.01f);
  EXPECT_LE(first.bounds.height(), 720.5f);
  const auto& secondary = vornet::ui::preview_frame::Colours::of(rig.h.ctx()).secondary;
  EXPECT_EQ(first.colour, illustration_tint(secondary));
  EXPECT_LT(first.colour.a, 255) << "translucent";
  // The texture is the artwork at the painted pixel size.
  const auto size = HomeIllustration::pixels(first.bounds, 1);
  ASSERT_TRUE(registry->contains(first.texture));
  // Taking the pending changes empties the queue, so this must be the one place that looks for the
  // first upload.
  auto pending = registry->take_pending();
  bool uploaded = false;
  for (const auto& delta : pending.set)
    if (delta.id == first.texture) uploaded = delta.width == size[0] && delta.height == size[1];
  EXPECT_TRUE(uploaded) << "uploaded at " << size[0] << "x" << size[1];
  // Twice the density: the same place in points, a new texture of twice the pixels.
  rig.h.set_pixels_per_point(2);
  rig.settle();
  const auto dense = drawn(rig.h.output(), *registry, "kestrin-home-illustration");
  ASSERT_EQ(dense.meshes, 1);
  // The size in pixels is part of what makes the picture, so a new density needs a new texture.
  // The old one must leave the registry or each change of density would add another.
  EXPECT_NE(dense.texture, first.texture);
  EXPECT_FALSE(registry->contains(first.texture)) << "the old size is let go";
  // An entry in the history: the list replaces the first-start view.
  rig.desk->application().dispatch(command::RestoreHistory{vornet::app::history::History({"/a.pdf"})});
  rig.settle();
  EXPECT_EQ(drawn(rig.h.output(), *registry, "kestrin-home-illustration").meshes, 0);
}

}  // namespace illustration_test
