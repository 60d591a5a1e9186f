// The element card: heading rules, value links, and the card's choices on the
// headless harness.
#include <vornet-desk/element_info/panel.hpp>

#include "element_info/card_rig.hpp"

namespace {

namespace ei = vornet::ui::element_info;
using card_test::Rig;

// Tests the element card from its text rules up to the drawn panel. The heading and value tests
// call the functions directly and compare strings, with strip_isolates removing the invisible
// marks that formatting puts round inserted values. The card tests hold a CardCase next to a rig
// whose body calls show_panel in each frame. They change the information or click a label, run
// frames again, then look for labels or read the choice the panel returned.
std::string strip_isolates(std::string s) {
  for (std::string_view mark : {"\u2068", "\u2069"})
    for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark)) s.erase(at, mark.size());
  return s;
}

// The fourth input takes the title if it is not blank, then the first, then the fixed "Selected
// element". The subtitle uses the third input, or the second when the third is blank, and adds the
// first when the fourth has taken the title. Blank inputs count as missing, and outer spaces are
// trimmed, as with " Slab ".
TEST(ElementHeading, TitleAndSubtitleRules) {
  struct Case {
    ei::HeadingInput in;
    std::string title, subtitle;
  };
  const std::vector<Case> cases{
      {{"Door 12", "Door", "Swing door", "Door 90 Single"}, "Door 90 Single", "Swing door \u00b7 Door 12"},
      {{"Door 12", "Door", "Swing door", std::nullopt}, "Door 12", "Swing door"},
      {{std::nullopt, "Wall", std::nullopt, std::nullopt}, "Selected element", "Wall"},
      {{"  ", " ", "", "  "}, "Selected element", ""},
      {{" Slab ", "Floor", "  ", std::nullopt}, "Slab", "Floor"},
      {{"", "", "Beam", "Beam part"}, "Beam part", "Beam"},
  };
  // The body is empty, but a run is still needed: the first frame installs the messages that the
  // headings are built from.
  Rig rig([](gui::Ui&) {});
  rig.run();
  for (const auto& c : cases) {
    ei::Heading h = ei::heading(rig.h.ctx(), c.in);
    EXPECT_EQ(h.title, c.title);
    EXPECT_EQ(h.subtitle, c.subtitle);
  }
}

TEST(ElementHeading, DetailHeadingCountsAndClamps) {
  Rig rig([](gui::Ui&) {});
  rig.run();
  // The position is counted from zero, so 2 of 7 reads as "3 of 7".
  auto h = ei::detail_heading(rig.h.ctx(), {"Chair", std::nullopt, "Chair type", std::nullopt}, 2, 7);
  EXPECT_EQ(h.title, "Chair");
  EXPECT_EQ(strip_isolates(h.subtitle), "Chair type \u00b7 3 of 7");
  // Both numbers are beyond 32 bits and are held at 4294967295, rather than wrapping to a small
  // wrong count.
  auto big = ei::detail_heading(rig.h.ctx(), {}, 99'999'999'999ull, 99'999'999'999ull);
  EXPECT_EQ(strip_isolates(big.subtitle), "4294967295 of 4294967295");
}

// Only http and https addresses become links, with spaces round the address dropped. Other
// schemes, such as file and javascript, keep the text and lose the address. A link with empty text
// gives no segment, one with blank text stays plain, and a second opening bracket inside the text
// leaves the whole value as it was.
TEST(ElementValue, SegmentsOfLinkForms) {
  using S = ei::Segment;
  struct Case {
    std::string_view value;
    std::vector<S> want;
  };
  const std::vector<Case> cases{
      {"plain", {{"plain", std::nullopt}}},
      {"See [plan](https://example.com/a) now", {{"See ", std::nullopt}, {"plan", "https://example.com/a"}, {" now", std::nullopt}}},
      {"[x]( http://a.b/ )", {{"x", "http://a.b/"}}},
      {"[doc](file:///etc/passwd)", {{"doc", std::nullopt}}},
      {"[](ftp://x)", {}},
      {"[ ](https://a.b)", {{" ", std::nullopt}}},
      {"a [ lone bracket", {{"a [ lone bracket", std::nullopt}}},
      {"a [b[c](https://a.b)", {{"a [b[c](https://a.b)", std::nullopt}}},
      {"[a](https://a.b)[b](javascript:x)", {{"a", "https://a.b"}, {"b", std::nullopt}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ei::value_segments(c.value), c.want) << c.value;
}

// One group for each case the card must tell apart: values that are all blank, values with and
// without a unit, and a value with a link inside its text.
std::shared_ptr<vornet::content::ElementInformation> sample_information() {
  auto info = std::make_shared<vornet::content::ElementInformation>();
  info->element.title = "Door 12";
  info->record = vornet::content::ElementRecord{"Door", 0, 0};
  info->element.blocks = {
      {"Empty group", {{"A", "  ", ""}, {"B", "", "m"}}},
      {"Sizes", {{"Width", "0.9", "m"}, {"Height", "2.1", ""}}},
      {"Links", {{"Maker", "Made by [Acme](https://acme.example/door)", ""}}},
  };
  return info;
}

// The rig's body captures this by reference and the panel points at its information, so it has to
// be declared before the rig and outlive it.
struct CardCase {
  std::optional<ei::PanelChoice> choice;
  vornet::app::inspection::Information information = vornet::app::inspection::Nothing{};
  ei::Panel panel;
};

TEST(ElementCard, ShowsGroupsSkipsBlankOnesAndReportsLinks) {
  CardCase cc;
  cc.information = vornet::app::inspection::Element(sample_information());
  cc.panel.title = "Door 12";
  cc.panel.technical = "0123";
  Rig rig([&](gui::Ui& ui) {
    cc.panel.information = &cc.information;
    // Stored only when there is a choice, since a run can draw further frames that return none and
    // would wipe it.
    if (auto c = ei::show_panel(ui, gui::Id::from("card"), cc.panel, 600)) cc.choice = c;
  });
  rig.run();
  // The whole group is left out, heading included. Its second row has the unit "m" but no value,
  // and a unit alone does not count as content.
  EXPECT_EQ(rig.h.node("Empty group"), nullptr);
  EXPECT_NE(rig.h.node("Sizes"), nullptr);
  // Value and unit are joined with a space, and an empty unit adds nothing, so the height reads
  // "2.1".
  EXPECT_NE(rig.h.node("0.9 m"), nullptr);
  EXPECT_NE(rig.h.node("2.1"), nullptr);
  EXPECT_EQ(rig.h.node("Clear inspection") != nullptr, true);
  rig.h.click("Acme");
  rig.run();
  ASSERT_TRUE(cc.choice);
  auto* link = std::get_if<ei::choice::OpenLink>(&*cc.choice);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->address, "https://acme.example/door");
  // Cleared so that the next check can only pass on the choice from the second click.
  cc.choice.reset();
  rig.h.click("Clear inspection");
  rig.run();
  ASSERT_TRUE(cc.choice);
  EXPECT_TRUE(std::holds_alternative<ei::choice::ClearInspection>(*cc.choice));
}

TEST(ElementCard, SketchUpFactsShowAsLabelledRows) {
  using Fact = vornet::content::Fact;
  auto info = std::make_shared<vornet::content::ElementInformation>();
  info->element.title = "Chair";
  Fact side;
  side.kind = Fact::Kind::Side;
  side.back = true;
  Fact painted = Fact::named(Fact::Kind::FaceMaterial, "Oak");
  painted.source = Fact::Source::Painted;
  // A material that comes from the placement says so after its name, while the painted one shows
  // its name alone.
  Fact inherited = Fact::named(Fact::Kind::FaceMaterial, "Brick");
  inherited.source = Fact::Source::Placement;
  Fact plain = Fact::named(Fact::Kind::FaceMaterial, std::nullopt);
  info->facts = {Fact::named(Fact::Kind::Tag, std::nullopt), Fact::named(Fact::Kind::Definition, "Chair#1"),
                 Fact::placements(5'000'000'000ull), Fact::named(Fact::Kind::Material, "Walnut"), side};
  info->more = {painted, inherited, plain};
  CardCase cc;
  cc.information = vornet::app::inspection::Element(info);
  cc.panel.title = "Chair";
  Rig rig([&](gui::Ui& ui) {
    cc.panel.information = &cc.information;
    ei::show_panel(ui, gui::Id::from("card"), cc.panel, 900);
  });
  rig.run();
  for (const char* shown : {"Tag", "Untagged", "Definition", "Chair#1", "Placements", "4294967295", "Walnut", "Side",
                            "Back", "Face", "Oak", "Default"})
    EXPECT_NE(rig.h.node(shown), nullptr) << shown;
  // Accepts the text with or without isolation marks round the name.
  EXPECT_TRUE(rig.h.node("Brick (from placement)") || rig.h.node("\u2068Brick\u2069 (from placement)"));
  // Facts count as content by themselves: this element has no property blocks, yet the empty
  // notice stays away.
  EXPECT_EQ(rig.h.node("No published properties for this element."), nullptr);
}

// Takes one panel through three states: nothing inspected, an element with no properties, and a
// failed read.
TEST(ElementCard, StatesAndHeaderChoices) {
  CardCase cc;
  cc.panel.back = true;
  // Without the footer there is no "Clear inspection" button, which is checked below.
  cc.panel.no_footer = true;
  cc.panel.title = "Selected element";
  Rig rig([&](gui::Ui& ui) {
    cc.panel.information = &cc.information;
    if (auto c = ei::show_panel(ui, gui::Id::from("card"), cc.panel, 600)) cc.choice = c;
  });
  rig.run();
  EXPECT_NE(rig.h.node("Click a model surface, or focus the view and press Enter to inspect its center."), nullptr);
  EXPECT_EQ(rig.h.node("Clear inspection"), nullptr);
  // Assigned in place, so the panel's pointer stays good and the next frame shows the new state.
  cc.information = vornet::app::inspection::Element(std::make_shared<vornet::content::ElementInformation>());
  rig.run();
  EXPECT_NE(rig.h.node("No published properties for this element."), nullptr);
  cc.information = vornet::app::Failure(vornet::app::FailureCode::ContentDamaged).with_cause("bad block 7");
  rig.run();
  EXPECT_NE(rig.h.node("Element information could not be read."), nullptr);
  // The header buttons still work while the card shows a failure.
  rig.h.click("Back to the list");
  rig.run();
  ASSERT_TRUE(cc.choice);
  EXPECT_TRUE(std::holds_alternative<ei::choice::Back>(*cc.choice));
  cc.choice.reset();
  rig.h.click("Close");
  rig.run();
  ASSERT_TRUE(cc.choice);
  EXPECT_TRUE(std::holds_alternative<ei::choice::Close>(*cc.choice));
}

}  // namespace
