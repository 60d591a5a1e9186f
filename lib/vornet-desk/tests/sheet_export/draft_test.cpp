// The export draft: range texts, the text rebuilt from check boxes, scope
// promotion and the rows the choices cover.
#include <vornet-desk/sheet_export/parts.hpp>

#include <gtest/gtest.h>

namespace {

using vornet::ui::sheet_export::Draft;
using vornet::ui::sheet_export::parse_range;
using vornet::ui::sheet_export::Scope;

// The sheets get the ids 10, 11, 12 and so on, so an id cannot be confused with a position:
// position 1 holds id 11. Neither a current sheet nor a selection is set.
Draft draft_of(std::size_t sheets, Scope scope = Scope::Custom) {
  Draft d;
  for (std::size_t i = 0; i < sheets; ++i) d.sheets.push_back(10 + i);
  d.scope = scope;
  return d;
}

TEST(ExportRange, ParsesAndRefusesAsTyped) {
  // No value means the text is refused, while an empty set means it is accepted and selects
  // nothing, as for blank text.
  struct Case {
    const char* text;
    std::optional<std::set<std::size_t>> want;
  };
  const Case cases[] = {
      {"1 - 3 , 5", std::set<std::size_t>{0, 1, 2, 4}},
      {"3-1", std::nullopt},
      {"2,,3", std::nullopt},
      {"2,", std::nullopt},
      {"1,,2", std::nullopt},
      {"0", std::nullopt},
      {"7", std::nullopt},
      {"99", std::nullopt},
      {"+2", std::set<std::size_t>{1}},
      {"1\u20133", std::set<std::size_t>{0, 1, 2}},
      {"1 2", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"  ", std::set<std::size_t>{}},
      {"", std::set<std::size_t>{}},
      {"2-4, 3-5, 4", std::set<std::size_t>{1, 2, 3, 4}},
      {"18446744073709551616", std::nullopt},
      {"1x", std::nullopt},
  };
  // With six sheets, "7" is the first position out of range. 18446744073709551616 is two to the
  // power of 64, one more than a 64-bit integer holds, and must be refused as well. Overlapping
  // parts merge, so "2-4, 3-5, 4" gives positions 1 to 4 counted from zero.
  for (const auto& c : cases) EXPECT_EQ(parse_range(c.text, 6), c.want) << '"' << c.text << '"';
}

TEST(ExportRange, InvalidTextKeepsTheLastSelection) {
  Draft d = draft_of(6);
  d.range = "2-3";
  d.apply_range();
  ASSERT_FALSE(d.range_invalid);
  d.range = "2-";
  d.apply_range();
  EXPECT_TRUE(d.range_invalid);
  EXPECT_EQ(d.selected, (std::set<std::size_t>{1, 2}));
  EXPECT_EQ(d.range, "2-") << "the text is never rewritten by parsing";
  // Positions 1 and 2 from the last valid text still decide what is covered, which gives ids 11
  // and 12.
  EXPECT_EQ(d.occurrences(), (std::vector<std::uint64_t>{11, 12}));
}

TEST(ExportRange, ChecksRewriteTheText) {
  Draft d = draft_of(6);
  // The order of ticking does not matter: positions 0, 1, 2 and 4 are written as a run and a
  // single number.
  for (std::size_t p : {2, 0, 1, 4}) d.check(p, true);
  EXPECT_EQ(d.range, "1-3, 5");
  // Taking out the middle of the run splits it, leaving positions 0, 2 and 4.
  d.check(1, false);
  EXPECT_EQ(d.range, "1, 3, 5");
  EXPECT_EQ(d.scope, Scope::Custom);
}

// A range that names all four of four sheets moves the scope from Custom to All by itself, but a
// lone sheet stays Custom.
TEST(ExportRange, SelectingEverySheetBecomesTheWholeSet) {
  Draft four = draft_of(4);
  four.range = "1-4";
  four.apply_range();
  EXPECT_EQ(four.scope, Scope::All);
  EXPECT_TRUE(four.whole_set());
  Draft one = draft_of(1);
  one.check(0, true);
  EXPECT_EQ(one.scope, Scope::Custom) << "one sheet is not a set";
  // The answer is the sheet's id, not its position 0.
  EXPECT_EQ(one.single(), 10u);
}

TEST(ExportRange, CoveredRows) {
  Draft current = draft_of(3, Scope::Current);
  // The current sheet is given by id, so no position is looked up for it.
  current.current = 11;
  EXPECT_EQ(current.occurrences(), (std::vector<std::uint64_t>{11}));
  Draft all = draft_of(3, Scope::All);
  EXPECT_EQ(all.occurrences(), (std::vector<std::uint64_t>{10, 11, 12}));
  Draft some = draft_of(5);
  // Ticked last sheet first, yet the covered ids come back in sheet order.
  some.check(4, true);
  some.check(1, true);
  EXPECT_EQ(some.occurrences(), (std::vector<std::uint64_t>{11, 14}));
  // Two sheets are covered, so there is no single one to name.
  EXPECT_FALSE(some.single());
  Draft none = draft_of(3);
  EXPECT_TRUE(none.occurrences().empty());
}

}  // namespace
