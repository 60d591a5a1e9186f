// Every BIMx query of the session answers from the metadata readers: a book
// with every metadata member gives back the values written, a book without
// them the empty or refusal values, in both container kinds.
#include <gtest/gtest.h>

#include "../memory_source.hpp"
#include "kit/bimx_book.hpp"
#include "vornet-content/session.hpp"

namespace {

using namespace vornet::content;
namespace book = kit::book;
using vornet::model::ModelId;

// Builds the id from the same GUID text the kit writes for a seed, so a seed in a book and an id
// in an answer can be compared directly.
ModelId id_of(std::uint32_t seed) { return *ModelId::parse(book::guid(seed)); }

// Fills one book whose parts refer to each other by seed, so a changed seed must change wherever
// it recurs. 500 is a label, a linked element and the wall; 502 is a zone and the room; 88 is a
// link on the first sheet and a drawing on the second. Fields left unset keep the kit's defaults,
// and several expectations rely on those.
book::Book full_book() {
  book::Book b;
  // Assigning a default project is what makes the book carry one; the title, city and offset
  // expected later are the kit's defaults.
  b.project = book::Project{};
  book::Sheet source;
  source.seed = 1;
  source.number = "\u00a0A-101\u3000";  // no-break and ideographic spaces around
  source.name = " Ground\u00a0Floor ";
  source.revision = "R2";
  book::Drawing plan;
  plan.id = book::guid(70);
  plan.name = "Ground plan";
  book::LinkSpot link;
  // Must equal the id of the drawing on the second sheet, or the link has no drawing to lead to.
  link.guid = book::guid(88);
  plan.links = {link};
  plan.labels = {book::Label{book::guid(500), "2;2;3;3", std::nullopt}};
  plan.element_links = {{"3;3;5;4", {book::guid(500), book::guid(501)}}};
  book::ZoneSpot zone;
  zone.id = book::guid(502);
  zone.name = "Lobby";
  zone.properties = {{"Area", "40 m2"}};
  plan.zones = {zone};
  source.drawings = {plan};
  b.sheets.push_back(source);
  book::Sheet target;
  target.seed = 2;
  book::Drawing detail;
  detail.id = book::guid(88);
  target.drawings = {detail};
  b.sheets.push_back(target);
  book::Model model;
  model.xml = book::ModelXml{};
  book::Element wall;
  wall.id = book::guid(500);
  wall.type = "WIND";
  wall.blocks = {{"General", {{"Width", "0.9", "m"}}}};
  book::Element room;
  room.id = book::guid(502);
  room.type = "ROOM";
  model.elements = {wall, room};
  b.models.push_back(model);
  return b;
}

// Maps a seed to its catalog index, which the session queries take as their entry argument. It
// throws when nothing matches, so a missing entry ends the test instead of passing on a wrong
// index.
std::size_t find(const ContentSession& s, std::uint32_t seed) {
  for (std::size_t i = 0; i < s.catalog().size(); ++i)
    if (s.catalog()[i].id == id_of(seed)) return i;
  throw std::runtime_error("no entry");
}

// Throws with the session's own error text on failure, because a gtest ASSERT cannot be used in a
// function that returns a value. The session is moved out of the result, and the null launch means
// no PDF helper is given.
ContentSession open(std::vector<std::uint8_t> bytes) {
  auto s = ContentSession::open_with(content_test::memory(std::move(bytes)), 25'165'824, nullptr);
  if (!s) throw std::runtime_error(s.error().display());
  return std::move(*s);
}

TEST(SessionMetadata, EveryQueryAnswersTheValuesWritten) {
  auto session = open(book::bxpk(full_book()));
  const auto sheet = find(session, 1), target = find(session, 2), model = find(session, 1000);

  const auto* entry = std::get_if<vornet::document::entry::Sheet>(&session.catalog()[sheet].kind);
  ASSERT_NE(entry, nullptr);
  // White space goes only at the ends: the no-break and ideographic spaces around the number are
  // dropped, while the no-break space inside the name stays.
  EXPECT_EQ(entry->number, "A-101");
  EXPECT_EQ(entry->name, "Ground\u00a0Floor");

  auto drawings = session.drawings(sheet);
  ASSERT_TRUE(drawings) << drawings.error().display();
  ASSERT_EQ(drawings->drawings.size(), 1u);
  EXPECT_EQ(drawings->drawings[0].name, "Ground plan");
  const auto* placement = std::get_if<DrawingPlacement>(&drawings->drawings[0].placement);
  ASSERT_NE(placement, nullptr);
  auto level = session.story_level(model, 1);
  ASSERT_TRUE(level) << level.error().display();
  EXPECT_EQ(*level, 3.2);
  // The level read for story 1 is fed into the placement, so this checks both queries together:
  // with level 3.2 the first frame point has 3.25 as its third coordinate, 0.05 above the story.
  auto world = placement->world(drawings->width, drawings->height, *level);
  ASSERT_TRUE(world) << world.error();
  EXPECT_DOUBLE_EQ(world->frame[0][2], 3.25);

  auto links = session.book_sheet_links(sheet, {});
  ASSERT_TRUE(links) << links.error().display();
  ASSERT_EQ(links->links.size(), 1u);
  const auto* destination = std::get_if<vornet::document::links::Destination>(&links->links[0].primary);
  ASSERT_NE(destination, nullptr);
  // The link held only a GUID; the answer must name the second sheet's catalog index and the first
  // drawing on it. "Plan" is the kit's default name, as that drawing was given only an id.
  EXPECT_EQ(destination->page.entry, target);
  ASSERT_TRUE(destination->drawing);
  EXPECT_EQ(destination->drawing->index, 0u);
  EXPECT_EQ(destination->drawing->name, "Plan");
  using Frame = std::array<double, 4>;
  EXPECT_EQ(std::get<Frame>(destination->drawing->frame), (Frame{0.01, 0.01, 0.11, 0.09}));
  // Paper size is in metres: 6 by 4 inches at 0.0254 m each gives 0.1524 by 0.1016.
  EXPECT_EQ(links->paper, (vornet::document::PaperSize{6 * 0.0254, 4 * 0.0254}));

  auto elements = session.sheet_elements(sheet);
  ASSERT_TRUE(elements) << elements.error().display();
  ASSERT_EQ(elements->labels.size(), 1u);
  EXPECT_EQ(elements->labels[0].elem_id, id_of(500));
  // 501 is expected although no model element has that id, so a link's ids come back as written
  // and are not filtered against the model.
  EXPECT_EQ(elements->links.at(0).elements, (std::vector{id_of(500), id_of(501)}));
  EXPECT_EQ(elements->zones.at(0).name, "Lobby");
  EXPECT_EQ(elements->zones.at(0).properties.at(0).value, "40 m2");

  auto browser = session.browser_metadata(sheet);
  ASSERT_TRUE(browser) << browser.error().display();
  EXPECT_EQ(browser->revision, "R2");
  EXPECT_EQ(browser->drawing_scale->exact, 100u);
  EXPECT_EQ(session.browser_metadata(model)->renovation_filter, "New Construction");

  auto ids = session.element_ids(model);
  ASSERT_TRUE(ids) << ids.error().display();
  // The set holds the model's own id, 1000, besides the wall and the room.
  EXPECT_EQ(ids->ids, (std::set{id_of(500), id_of(502), id_of(1000)}));
  EXPECT_TRUE(ids->complete);
  auto models = session.element_models({id_of(500), id_of(999)});
  ASSERT_TRUE(models);
  // An id found in no model is left out of the map, not mapped to an empty list: of 500 and 999
  // only 500 has a key.
  EXPECT_EQ(*models, (ElementModels{{id_of(500), {model}}}));
  auto info = session.element_properties(model, id_of(500));
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->element.title, "Wall");
  EXPECT_EQ(info->element.blocks.at(0).properties.at(0), (vornet::document::Property{"Width", "0.9", "m"}));
  EXPECT_EQ(info->record, (ElementRecord{"WIND", 1, 3}));
  // Asking for one unknown element is an error of kind Missing, unlike the lookup over several
  // ids, which succeeds without it.
  auto missing = session.element_properties(model, id_of(999));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Missing);
  auto kinds = session.model_element_kinds(model);
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->rooms, (std::set{id_of(502)}));
  EXPECT_EQ(kinds->glazing_hosts.size(), 1u);

  // Stories, bounds, camera and environment are not set in full_book; the values expected here are
  // the defaults the kit writes for the model.
  EXPECT_EQ(session.stories(model), (std::vector<Story>{{"Ground Floor", 0}, {"First Floor", 1}}));
  auto bounds = session.model_bounds(model);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(*bounds, (ModelBounds{{-1, -2, 0}, {30, 40, 12}}));
  auto camera = session.home_camera(model);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->eye, (std::array<double, 3>{1, 2, 1.7}));
  auto environment = session.environment(model);
  ASSERT_TRUE(environment);
  EXPECT_EQ(environment->summer_time, true);

  auto meta = session.project_metadata();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "Riverside Library");
  auto location = session.project_location();
  ASSERT_TRUE(location) << location.error().display();
  EXPECT_EQ(location->city, "Budapest");
  EXPECT_EQ(location->utc_offset, 60);
  EXPECT_TRUE(location->notes.empty());
}

// Runs the same bare book through both container kinds. The default sheet and model still have
// seeds 1 and 1000, which is how find reaches them.
TEST(SessionMetadata, BooksWithoutMetadataAnswerEmptyOrRefuse) {
  book::Book b;
  b.sheets.push_back({});
  b.models.push_back({});
  for (const bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "BXCN" : "BXPK");
    auto session = open(archive ? book::bxcn(b) : book::bxpk(b));
    const auto sheet = find(session, 1), model = find(session, 1000);
    EXPECT_TRUE(session.stories(model).empty());
    auto location = session.project_location();
    ASSERT_TRUE(location);
    EXPECT_FALSE(location->coordinates || location->city || location->utc_offset);
    // An index without a site says so; an archive has no index at all.
    EXPECT_EQ(location->notes.size(), archive ? 0u : 1u);
    EXPECT_EQ(*session.project_metadata(), vornet::document::ProjectMetadata{});
    // Bounds and properties are refused, whereas stories, location and element kinds succeed with
    // nothing in them.
    EXPECT_FALSE(session.model_bounds(model));
    EXPECT_FALSE(session.element_properties(model, id_of(5)));
    auto kinds = session.model_element_kinds(model);
    ASSERT_TRUE(kinds);
    EXPECT_TRUE(kinds->rooms.empty());
    // The kinds differ here: an archive refuses sheet drawings and elements as Unsupported and
    // element ids as Missing, while the other container answers the sheet queries with empty
    // lists.
    if (archive) {
      EXPECT_EQ(session.drawings(sheet).error().kind, ErrorKind::Unsupported);
      EXPECT_EQ(session.sheet_elements(sheet).error().kind, ErrorKind::Unsupported);
      EXPECT_EQ(session.element_ids(model).error().kind, ErrorKind::Missing);
    } else {
      EXPECT_TRUE(session.drawings(sheet)->drawings.empty());
      EXPECT_TRUE(session.sheet_elements(sheet)->labels.empty());
      EXPECT_TRUE(session.book_sheet_links(sheet, {})->links.empty());
      auto browser = session.browser_metadata(sheet);
      ASSERT_TRUE(browser);
      // The number is the kit's default for a sheet; the scale is absent because the sheet has no
      // drawing to take one from.
      EXPECT_EQ(browser->number, "A-101");
      EXPECT_FALSE(browser->drawing_scale);
      EXPECT_EQ(session.story_level(model, 0).error().kind, ErrorKind::Missing);
    }
  }
}

TEST(SessionMetadata, DefaultEntryFollowsThePreferredGeometry) {
  // An item whose SDA is ambiguous (".sda" and ".SDA") with a legacy copy:
  // both of its entries prefer the SDA, which cannot be chosen.
  book::Book b;
  book::Model m;
  m.legacy = true;
  b.models.push_back(m);
  auto files = book::files(b);
  // Added after the regular files, so the item has two names that differ only in letter case. Both
  // catalog entries stay listed, but no default is picked.
  files.push_back({book::guid(1000) + ".SDA", {'A', 'D', 'S', '.'}, {}, false});
  auto ambiguous = open(book::bxpk(files));
  EXPECT_EQ(ambiguous.catalog().size(), 2u);
  EXPECT_FALSE(ambiguous.default_entry());

  book::Book legacy_only;
  // With the SDA switched off nothing is ambiguous, so the legacy copy, the sole entry at index 0,
  // becomes the default.
  book::Model l;
  l.sda = false;
  l.legacy = true;
  legacy_only.models.push_back(l);
  EXPECT_EQ(open(book::bxpk(legacy_only)).default_entry(), 0u);
}

}  // namespace
