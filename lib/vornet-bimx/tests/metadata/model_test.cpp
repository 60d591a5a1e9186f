// A model's metadata package: element files found by identity, the model's
// own XML, element lists and kinds, story levels and element properties.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "vornet-bimx/metadata/model.hpp"

namespace {

using namespace metadata_test;
using namespace vornet::bimx;
namespace ml = vornet::bimx::metadata;
namespace mm = vornet::bimx::metadata::model_metadata;
using vornet::model::GlazingHost;

// Names the element after its seed, so a test can look it up again with id_of(seed).
book::Element element(std::uint32_t seed, std::string type = "WALL") {
  book::Element e;
  e.id = book::guid(seed);
  e.type = std::move(type);
  return e;
}

// Passing nullopt for the XML gives a package without the model's own XML; the default argument
// writes one.
book::Book model_book(std::vector<book::Element> elements, std::optional<book::ModelXml> xml = book::ModelXml{}) {
  book::Book b;
  book::Model m;
  m.xml = std::move(xml);
  m.elements = std::move(elements);
  b.models.push_back(std::move(m));
  return b;
}

// Two models share element 1, while element 5 has two files in the first model. This separates an
// element published in several models, which is allowed, from one with several files in a package,
// which is ambiguous.
TEST(ModelMetadata, ElementFilesAreFoundByIdentityInTheModelsPackage) {
  auto lower = element(5);
  auto upper = element(5);
  upper.file = book::guid(5) + ".XML";  // the same identity spelled twice
  auto odd = element(6);
  // The extension must be xml in full, so this file counts as no element at all.
  odd.file = book::guid(6) + ".xmlx";
  auto b = model_book({element(1, "ROOM"), element(2, "WIND"), element(3, "CWAL"), element(4, "CEIL"), lower, upper,
                       odd, element(7, "room")});
  book::Model second;
  second.seed = 2000;
  second.elements = {element(1, "ROOM")};
  b.models.push_back(second);
  auto doc = open(b);
  const std::size_t model = entry_of(doc, 1000);
  ml::IdentityIndex index;

  auto ids = mm::element_ids(doc, model, {});
  ASSERT_TRUE(ids) << to_string(ids.error());
  EXPECT_TRUE(ids->complete);
  // Model XML, 1, 2, 3, 4, 5 twice and 7; never the .xmlx file.
  EXPECT_EQ(ids->ids.size(), 8u);
  // The listing keeps duplicates; only a lookup of a single identity refuses them.
  EXPECT_EQ(std::count(ids->ids.begin(), ids->ids.end(), id_of(5)), 2);

  auto ambiguous = mm::indexed_metadata_member(doc, index, true, *mm::model_package(doc, model), id_of(5));
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().message, "Ambiguous model metadata XML for " + book::guid(5));
  // Element 6 exists only under the .xmlx name, so a lookup finds nothing.
  EXPECT_EQ(mm::indexed_metadata_member(doc, index, true, 0, id_of(6)).error().kind, IssueKind::Missing);

  auto models = mm::element_models(doc, index, id_of(1), {});
  ASSERT_TRUE(models) << to_string(models.error());
  EXPECT_EQ(*models, (std::vector<std::size_t>{model, entry_of(doc, 2000)}));
  // Two files in one package make the whole query ambiguous, rather than listing the model once or
  // twice.
  EXPECT_EQ(mm::element_models(doc, index, id_of(5), {}).error().kind, IssueKind::Ambiguous);
  EXPECT_EQ(mm::element_models(doc, index, id_of(99), {}).error().message,
            "Element " + book::guid(99) + " is not published in a 3D model");

  // Types are matched by case, so element 7 with type "room" is not among the rooms. Element 5,
  // with its two files, has no entry in either result.
  auto kinds = mm::model_element_kinds(doc, index, model, {});
  ASSERT_TRUE(kinds) << to_string(kinds.error());
  EXPECT_EQ(kinds->rooms, (std::set{id_of(1)}));
  EXPECT_EQ(kinds->glazing_hosts, (std::map<vornet::model::ModelId, GlazingHost>{
                                      {id_of(2), GlazingHost::WindowOrDoor},
                                      {id_of(3), GlazingHost::CurtainWall},
                                      {id_of(4), GlazingHost::WallOrCeiling}}));
  // One pass per package looked up (both models, and member 0), however many lookups.
  EXPECT_EQ(index.packages.size(), 3u);
  EXPECT_EQ(index.builds, 3u);
}

TEST(ModelMetadata, ModelsWithoutAPackage) {
  auto b = model_book({});
  // The model stays in the catalog but has no metadata package.
  b.models[0].mdp = false;
  auto doc = open(b);
  ml::IdentityIndex index;
  EXPECT_EQ(mm::element_ids(doc, 0, {}).error().message, "Model metadata unavailable or ambiguous");
  // The kinds query treats a missing package as nothing to report, whereas the identity listing
  // above refuses it.
  auto kinds = mm::model_element_kinds(doc, index, 0, {});
  ASSERT_TRUE(kinds);
  EXPECT_TRUE(kinds->rooms.empty() && kinds->glazing_hosts.empty());
  // An index past the end of the catalog gives an issue, not an out-of-range access.
  EXPECT_EQ(mm::element_ids(doc, 7, {}).error().message, "Missing model occurrence");
  // The missing package is reported before the cancel callback has any effect, hence Missing and
  // not Cancelled.
  EXPECT_EQ(mm::element_ids(doc, 0, [] { return true; }).error().kind, IssueKind::Missing);
}

// Whatever is not recognised gives an empty kind, never an error, so one odd or damaged element
// file cannot fail a pass over a model.
TEST(ElementKinds, OnlyTheExactTypesOfTheExpectedElementCount) {
  const auto id = id_of(1);
  auto xml = [&](std::string type, std::uint32_t seed = 1) {
    return "<Elem id=\"" + book::guid(seed) + "\" type=\"" + type + "\"/>";
  };
  using K = ml::zones::Kind;
  EXPECT_TRUE(std::holds_alternative<ml::zones::Zone>(ml::zones::element_kind(xml("ROOM"), id)));
  EXPECT_EQ(ml::zones::element_kind(xml("DOOR"), id), K(GlazingHost::WindowOrDoor));
  EXPECT_EQ(ml::zones::element_kind(xml("WAL2"), id), K(GlazingHost::WallOrCeiling));
  for (const char* other : {"room", "ROOMS", "", "SLAB"})
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ml::zones::element_kind(xml(other), id))) << other;
  // The type is right, but the root names element 2 while element 1 was asked for.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ml::zones::element_kind(xml("ROOM", 2), id)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ml::zones::element_kind("<Elem", id)));
  std::string big = xml("ROOM");
  // The blanks go in just before the closing "/>", so the text stays well formed with the right
  // identity and type. Its size alone makes it yield no kind.
  big.insert(big.size() - 2, std::string(65'536, ' '));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ml::zones::element_kind(big, id)));
}

// Story numbers are parsed, not compared as text: "+2" answers to 2 and "-0" to 0, but the leading
// blank in " 3" keeps it from matching. Levels may reach 1e12 inclusive. A number used twice is
// ambiguous.
TEST(StoryLevels, NumbersMatchStrictlyAndLevelsAreBounded) {
  book::ModelXml xml;
  xml.stories = {{"+2", "Second", "6.4"}, {"-0", "Zero", "-350.5"}, {" 3", "Spaced", "1"}, {"4", "Far", "1e12"},
                 {"5", "Too far", "1.0000001e12"}, {"6", "Infinite", "inf"}, {"7", "Seven", "1"}, {"7", "Again", "2"}};
  auto doc = open(model_book({}, xml));
  ml::IdentityIndex index;
  // Bad levels elsewhere in the list do no harm: stories 2, 0 and 4 resolve although 5 and 6 are
  // invalid. A level is judged only when its story is asked for.
  EXPECT_EQ(*ml::story_level(doc, index, 0, 2), 6.4);
  EXPECT_EQ(*ml::story_level(doc, index, 0, 0), -350.5);
  EXPECT_EQ(*ml::story_level(doc, index, 0, 4), 1e12);
  EXPECT_EQ(ml::story_level(doc, index, 0, 3).error().message, "Missing drawing story number");
  EXPECT_EQ(ml::story_level(doc, index, 0, 5).error().message, "Invalid drawing story level");
  EXPECT_EQ(ml::story_level(doc, index, 0, 6).error().message, "Invalid drawing story level");
  EXPECT_EQ(ml::story_level(doc, index, 0, 7).error().message, "Ambiguous drawing story number");

  xml.stories.clear();
  auto none = open(model_book({}, xml));
  EXPECT_EQ(ml::story_level(none, index, 0, 0).error().message, "Missing drawing story number");
  auto no_xml = open(model_book({}, std::nullopt));
  // Needs an index of its own: the one above already holds a pass over a package that has a model
  // XML, which this book lacks.
  ml::IdentityIndex fresh;
  EXPECT_EQ(ml::story_level(no_xml, fresh, 0, 0).error().kind, IssueKind::Missing);
}

TEST(ElementProperties, BlocksAndUnknownContentAreRead) {
  auto e = element(21, "WALL");
  // Written as is, which allows content the kit's fields do not offer: an unknown attribute, a
  // comment, stray text and a foreign attribute on an Info.
  e.raw = "<?xml version=\"1.0\"?>\n<Elem id=\"" + book::guid(21) +
          "\" name=\"Wall 1\" layer=\"+3\" floornum=\"-2147483648\" type=\"WALL\" extra=\"1\">\n"
          " <BIMxInfo>\n  <Block name=\"General\"><!-- note -->\n"
          "   <Info key=\"Height\" value=\"3.0\" unit=\"m\"/>\n"
          "   <Info key=\"Fire\" value=\"EI60\" unit=\"\" xml:lang=\"en\"/>\n  </Block>\n"
          "  <Block name=\"Empty\">stray text</Block>\n </BIMxInfo>\n</Elem>\n";
  auto doc = open(model_book({e}));
  ml::IdentityIndex index;
  auto read = ml::properties::element_properties(doc, index, 0, id_of(21), {});
  ASSERT_TRUE(read) << to_string(read.error());
  EXPECT_EQ(read->name, "Wall 1");
  EXPECT_EQ(read->layer, 3);
  // The lowest 32-bit value must be read without overflow; "+3" above shows that a plus sign is
  // accepted too.
  EXPECT_EQ(read->floornum, INT32_MIN);
  ASSERT_EQ(read->blocks.size(), 2u);
  EXPECT_EQ(read->blocks[0].title, "General");
  ASSERT_EQ(read->blocks[0].properties.size(), 2u);
  EXPECT_EQ(read->blocks[0].properties[0], (vornet::document::Property{"Height", "3.0", "m"}));
  // An empty unit is kept as an empty text, and the unknown xml:lang does not cost the property
  // its place in the block.
  EXPECT_EQ(read->blocks[0].properties[1].unit, "");
  // Unknown content is listed in document order with zero-based positions, so "Block[0]/Info[1]"
  // is the second Info of the first Block. Blanks between elements and the XML declaration are not
  // reported.
  EXPECT_EQ(read->unknown, (std::vector<ml::properties::Unknown>{{"Elem", "extra=\"1\""},
                                                                  {"Block[0]", "<!-- note -->"},
                                                                  {"Block[0]/Info[1]", "xml:lang=\"en\""},
                                                                  {"Block[1]", "stray text"}}));
  // The source text is returned unchanged, so what the reader could not interpret is still there
  // in full.
  EXPECT_EQ(read->source, *e.raw);
}

TEST(ElementProperties, DecodeRefusals) {
  // Leaves the tag open; each case has to close it itself, which lets some add children and others
  // end at once.
  const auto head = [](std::string attrs) { return "<Elem id=\"" + book::guid(1) + "\" " + attrs; };
  const std::string ok = "name=\"n\" layer=\"1\" floornum=\"1\" type=\"t\"";
  struct Case {
    std::string xml;
    const char* message;
  };
  // Each case has a single fault. 2147483648 is one above the largest 32-bit integer; a leading
  // blank, a lone sign and an empty text are no integers either.
  const Case cases[] = {
      {head("name=\"n\" layer=\"2147483648\" floornum=\"1\" type=\"t\"/>"), "Elem layer must fit i32"},
      {head("name=\"n\" layer=\" 1\" floornum=\"1\" type=\"t\"/>"), "Elem layer must fit i32"},
      {head("name=\"n\" layer=\"-\" floornum=\"1\" type=\"t\"/>"), "Elem layer must fit i32"},
      {head("name=\"n\" layer=\"1\" floornum=\"\" type=\"t\"/>"), "Elem floornum must fit i32"},
      {head("layer=\"1\" floornum=\"1\" type=\"t\"/>"), "Elem is missing required attribute \"name\""},
      {head(ok + "><BIMxInfo/><BIMxInfo/></Elem>"), "duplicate BIMxInfo containers are unsupported"},
      {head(ok + "><BIMxInfo><Block/></BIMxInfo></Elem>"), "Block is missing required attribute \"name\""},
      {"<Elem id=\"x\" " + ok + "/>", "invalid GUID \"x\": need 8-4-4-4-12 hexadecimal form"},
  };
  for (const auto& c : cases) {
    auto decoded = ml::properties::decode(c.xml);
    ASSERT_FALSE(decoded) << c.xml;
    EXPECT_EQ(decoded.error().message, c.message);
    EXPECT_EQ(decoded.error().kind, IssueKind::Malformed);
  }
  // The result has two layers: the outer one fails on malformed metadata, the inner one is empty
  // when the root is not an Elem. An Elem without BIMxInfo is valid and just has no blocks.
  auto no_info = ml::properties::decode(head(ok + "/>"));
  ASSERT_TRUE(no_info && *no_info);
  EXPECT_TRUE((*no_info)->blocks.empty());
  EXPECT_FALSE(*ml::properties::decode("<Element/>"));
  // A prefixed name does not count as Elem, even though its local part matches.
  EXPECT_FALSE(*ml::properties::decode("<x:Elem xmlns:x=\"urn:x\"/>"));
}

TEST(ElementProperties, LookupRefusals) {
  auto other = element(31);
  other.file = book::guid(32) + ".xml";  // named after 32, says 31
  auto wrong_root = element(33);
  wrong_root.raw = "<Element/>";
  auto doc = open(model_book({other, wrong_root}));
  ml::IdentityIndex index;
  // The file is found by its name, 32, and only then compared with the identity in its root, 31.
  const auto mismatch = ml::properties::element_properties(doc, index, 0, id_of(32), {});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "Element filename/root GUID mismatch");
  // The path runs from the outside in: the package first, then the member inside it.
  EXPECT_EQ(mismatch.error().path, (Path{book::guid(1000) + ".mdp", book::guid(32) + ".xml"}));
  // Another root is no error for decode, but here an element was asked for, so it becomes one.
  EXPECT_EQ(ml::properties::element_properties(doc, index, 0, id_of(33), {}).error().message,
            "Expected Elem metadata root");
  EXPECT_EQ(ml::properties::element_properties(doc, index, 0, id_of(34), {}).error().kind, IssueKind::Missing);
  // No file is named after 31, yet the cancellation is what gets reported: it is checked before
  // the lookup can fail.
  EXPECT_EQ(ml::properties::element_properties(doc, index, 0, id_of(31), [] { return true; }).error().message,
            "Model loading canceled");
}

}  // namespace
