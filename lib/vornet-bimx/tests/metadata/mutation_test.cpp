// Seeded mutations of books with every metadata member: damaged containers and
// damaged metadata XML. Every reader answers a value or an issue; nothing
// crashes, hangs or reads past its limits (the sanitizers watch).
#include <gtest/gtest.h>

#include <random>

#include "fixture.hpp"
#include "vornet-bimx/metadata/drawings.hpp"
#include "vornet-bimx/metadata/published.hpp"
#include "vornet-bimx/metadata/sheet_elements.hpp"

namespace {

using namespace metadata_test;
using namespace vornet::bimx;
namespace ml = vornet::bimx::metadata;

// Fills the members so that they refer to each other: the link spot names the second sheet, and
// the label and element link name the model's element 500. Readers that follow references then
// have something to reach, and damage can break a reference as well as a member.
book::Book rich_book() {
  book::Book b;
  b.project = book::Project{};
  book::Drawing d;
  d.id = book::guid(70);
  d.view_point = book::guid(71);
  book::LinkSpot link;
  link.guid = book::guid(2);
  link.type = "Layout";
  link.subtype = "IES";
  d.links = {link};
  d.labels = {book::Label{book::guid(500), "2;2;3;3", "2;2;4;4"}};
  d.element_links = {{"3;3;5;4", {book::guid(500)}}};
  d.zones = {{book::guid(501), "Hall", "1", "Public", "2;2;6;5", "3;3;4;4", {{"Area", "9"}}}};
  book::Sheet s;
  s.dpis = {20};
  s.revision = "R1";
  s.drawings = {d};
  b.sheets.push_back(s);
  book::Sheet target;
  target.seed = 2;
  target.dpis = {20};
  b.sheets.push_back(target);
  book::Model m;
  m.xml = book::ModelXml{};
  book::Element e;
  e.id = book::guid(500);
  e.type = "ROOM";
  e.blocks = {{"General", {{"k", "v", "u"}}}};
  m.elements = {e};
  b.models.push_back(m);
  return b;
}

// Runs the readers over one book and drops their results, since any value or issue is acceptable.
// A book that does not open is an accepted outcome too.
void exercise(const std::vector<std::uint8_t>& bytes) {
  auto opened = BimxDocument::open(std::make_unique<kit::MemSource>(bytes));
  if (!opened) return;
  const auto& doc = *opened;
  // Shared by all entries below, so later lookups also run on state left behind by earlier,
  // possibly failed ones.
  ml::IdentityIndex index;
  ml::LinkState links;
  (void)ml::project_location(doc.catalog());
  (void)ml::project_metadata(doc.catalog());
  // Each reader gets each entry, whatever its kind, so models reach the sheet readers and sheets
  // the model readers.
  for (std::size_t e = 0; e < doc.catalog().entries.size(); ++e) {
    if (auto d = ml::drawings::read(doc, e, {}))
      for (const auto& drawing : d->drawings)
        if (const auto* p = std::get_if<ml::drawings::Placement>(&drawing.placement)) {
          (void)p->world(d->layout.width, d->layout.height, 1.0);
          (void)p->region(d->layout.width, d->layout.height);
        }
    (void)ml::book_sheet_links(doc, links, e, {});
    (void)ml::sheet_elements::read(doc, e, {});
    (void)ml::browser_metadata(doc, index, e);
    (void)ml::model_metadata::element_ids(doc, e, {});
    (void)ml::model_metadata::model_element_kinds(doc, index, e, {});
    (void)ml::properties::element_properties(doc, index, e, id_of(500), {});
    (void)ml::model_metadata::element_models(doc, index, id_of(500), {});
    (void)ml::story_level(doc, index, e, 1);
    (void)ml::home_camera(doc, index, e);
    (void)ml::model_bounds(doc, index, e);
    (void)ml::environment_of(doc, index, e);
    (void)ml::publication_metadata(doc, index, e);
  }
}

// Makes one to four edits in place. The length never changes, so offsets after an edit still point
// to the same places.
void mutate(std::vector<std::uint8_t>& bytes, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const std::size_t at = rng() % bytes.size();
    switch (rng() % 3) {
      case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
      case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      // The text has nine characters, so the remainder of 9 never picks its terminating zero.
      default: bytes[at] = "<>\"/;,=0-"[rng() % 9]; break;  // XML and number punctuation
    }
  }
}

TEST(MetadataMutation, DamagedContainersFailCleanly) {
  const auto original = book::bxpk(rich_book());
  // The undamaged book goes first, so a fault in the readers or the kit shows up before any
  // mutation.
  exercise(original);
  // A fixed seed with plain remainders gives the same edits on every run, so a failing round can
  // be repeated.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 60; ++round) {
    // Starts from the original each time; damage does not pile up over the rounds.
    auto bytes = original;
    mutate(bytes, rng);
    exercise(bytes);
  }
}

// Damages the members before they are packed, so the container around them is consistent and the
// broken text reaches the XML readers instead of being stopped on opening.
TEST(MetadataMutation, DamagedMetadataXmlFailsCleanly) {
  const auto b = rich_book();
  const auto files = book::files(b);
  const std::string layout = book::guid(1) + ".xml", mdp = book::guid(1000) + ".mdp";
  std::mt19937 rng(1216);
  for (int round = 0; round < 150; ++round) {
    auto edited = files;
    // Points into this round's copy, so it has to be set after the copy is made.
    std::vector<std::uint8_t>* target = nullptr;
    // Takes the four targets in turn; 150 rounds give the first two 38 each and the others 37. The
    // positions in the package depend on the order in which the kit writes its files.
    switch (round % 4) {
      case 0: target = &book::find(edited, layout)->bytes; break;
      case 1: target = &book::find(edited, mdp)->inner[1].bytes; break;  // the model XML
      case 2: target = &book::find(edited, mdp)->inner[2].bytes; break;  // the element file
      default: target = &book::find(edited, "index.xml")->bytes; break;
    }
    mutate(*target, rng);
    exercise(book::bxpk(edited));
  }
}

}  // namespace
