// Settings row arithmetic: unit split, colour code and the column rule.
#include <vornet-desk/kit/controls.hpp>

#include <gtest/gtest.h>

namespace {

namespace controls = vornet::ui::settings::controls;

TEST(SettingsRow, UnitSplit) {
  struct Case {
    std::string_view text, label, unit;
  };
  // A unit needs a space before its bracket, so "Odd(unit)" stays whole. The last case splits at
  // the first such bracket and drops both closing brackets at the end.
  for (auto c : {Case{"Cache limit (GiB)", "Cache limit", "GiB"}, Case{"Mouse sensitivity (\u00d7)", "Mouse sensitivity", "\u00d7"},
                 Case{"Ambient fill", "Ambient fill", ""}, Case{"Odd(unit)", "Odd(unit)", ""},
                 Case{"Two (a) (b))", "Two", "a) (b"}}) {
    auto [label, unit] = controls::split_unit(c.text);
    EXPECT_EQ(label, c.label) << c.text;
    EXPECT_EQ(unit, c.unit) << c.text;
  }
}

TEST(SettingsRow, ColourCode) {
  // Each channel takes two upper-case digits, padded with a zero: 10 becomes 0A.
  EXPECT_EQ(controls::hex_code({0, 10, 255}), "#000AFF");
  EXPECT_EQ(controls::hex_code({255, 97, 20}), "#FF6114");
}

TEST(SettingsRow, ColumnsAtThousandPoints) {
  auto c = controls::columns(1000);
  // The columns leave a gap of 438 - 430 = 8 points between label and editor.
  EXPECT_FLOAT_EQ(c.label_end, 430);
  EXPECT_FLOAT_EQ(c.editor_start, 438);
  EXPECT_FLOAT_EQ(controls::choice_width(60), 40);
}

}  // namespace
