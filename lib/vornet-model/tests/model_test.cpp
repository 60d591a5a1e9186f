/*
 * Checks the model's small value types at the edges of what they accept: identity text, highlight
 * ranges, the remark limit, calendar dates and hidden sets. Most tests walk a table of inputs with
 * the expected outcome, and the failure message prints the input so that the broken row can be
 * found. The refusal texts are compared word for word, so a change of wording in ModelId::parse
 * has to be made here too. Each test builds its own values, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "vornet-model/appearance.hpp"
#include "vornet-model/environment.hpp"
#include "vornet-model/geometry.hpp"
#include "vornet-model/location.hpp"
#include "vornet-model/model_id.hpp"
#include "vornet-model/time.hpp"
#include "vornet-model/visibility.hpp"

using namespace vornet::model;

TEST(ModelId, TextRoundTripsAndNormalisesCase) {
  const auto id = ModelId::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
  // The assertion ends the test when parsing failed, so id is dereferenced below only when it
  // holds a value; error() is evaluated only on failure.
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(id->bytes, (std::array<std::uint8_t, 16>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                                     0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  EXPECT_EQ(id->to_string(), "00112233-4455-6677-8899-aabbccddeeff");
  // Compares two expected objects, so an error from the second parse would fail here as well.
  EXPECT_EQ(ModelId::parse(id->to_string()), id);
  EXPECT_EQ(ModelId{}.to_string(), "00000000-0000-0000-0000-000000000000");
  // Every byte value survives the round trip.
  ModelId all;
  for (int round = 0; round < 16; ++round) {
    // Round 0 covers 0x00 to 0x0f and round 15 covers 0xf0 to 0xff, so the sixteen rounds use each
    // of the 256 byte values once.
    for (std::size_t i = 0; i < 16; ++i) all.bytes[i] = static_cast<std::uint8_t>(round * 16 + i);
    EXPECT_EQ(ModelId::parse(all.to_string()), all);
  }
}

TEST(ModelId, RefusalsQuoteTheInput) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A wrong length is reported before any character is looked at; the other rows all have 36 bytes
  // and fail at a digit or a separator. The literals are split after \xc3\xa9 because a
  // hexadecimal escape would otherwise take in the hexadecimal digits that follow it.
  const Case cases[] = {
      {"00112233_4455-6677-8899-aabbccddeeff", R"(invalid GUID separator in "00112233_4455-6677-8899-aabbccddeeff")"},
      {"g0112233-4455-6677-8899-aabbccddeeff", R"(invalid GUID digit in "g0112233-4455-6677-8899-aabbccddeeff")"},
      {"00112233445566778899aabbccddeeff", R"(invalid GUID "00112233445566778899aabbccddeeff": need 8-4-4-4-12 hexadecimal form)"},
      {"", R"(invalid GUID "": need 8-4-4-4-12 hexadecimal form)"},
      {"{0112233-4455-6677-8899-aabbccddeef}", R"(invalid GUID digit in "{0112233-4455-6677-8899-aabbccddeef}")"},
      // The first offending byte decides.
      {"0011223g_4455-6677-8899-aabbccddeeff", R"(invalid GUID digit in "0011223g_4455-6677-8899-aabbccddeeff")"},
      {"00112233-4455-6677-8899-aabbccddeef\"", R"(invalid GUID digit in "00112233-4455-6677-8899-aabbccddeef\"")"},
      {"00112233-4455-6677-8899-aabbccddee\n\t", R"(invalid GUID digit in "00112233-4455-6677-8899-aabbccddee\n\t")"},
      // A multi-byte character makes up the length but is never a digit.
      {"00112233-4455-6677-8899-aabbccdd\xc3\xa9" "ff", "invalid GUID digit in \"00112233-4455-6677-8899-aabbccdd\xc3\xa9" "ff\""},
      {"0011223\xc3\xa9" "4455-6677-8899-aabbccddeeff", "invalid GUID digit in \"0011223\xc3\xa9" "4455-6677-8899-aabbccddeeff\""},
      {"00112233\xc3\xa9" "455-6677-8899-aabbccddeeff", "invalid GUID separator in \"00112233\xc3\xa9" "455-6677-8899-aabbccddeeff\""},
  };
  for (const auto& c : cases) {
    const auto id = ModelId::parse(c.text);
    // Reading error() is valid only when there is no value, so an accepted text must end the test
    // here.
    ASSERT_FALSE(id.has_value()) << c.text;
    EXPECT_EQ(id.error(), c.error);
  }
}

TEST(ModelId, OrdersByteByByte) {
  std::map<ModelId, int> ordered;
  ModelId a, b, c;
  // The last byte weighs least: even with 0xff there, a sorts before b, whose first byte is 1.
  a.bytes[15] = 0xff;
  b.bytes[0] = 0x01;
  c.bytes[0] = 0x80;  // compared unsigned
  // Inserted from largest to smallest, so the order 1, 2, 3 can come only from the comparison of
  // the keys.
  ordered[c] = 3;
  ordered[b] = 2;
  ordered[a] = 1;
  std::vector<int> order;
  for (const auto& [id, n] : ordered) order.push_back(n);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SpecularHighlight, BoundsAreInclusiveAndNaNFails) {
  const float nan = std::nanf("");
  struct Case {
    std::array<float, 3> color;
    float exponent;
    bool ok;
  };
  // Each refused row breaks a single bound, which ties a failure to one check. Negative zero
  // compares equal to zero and is therefore accepted.
  const Case cases[] = {
      {{0, 0, 0}, 0, true},        {{1, 1, 1}, 100, true},         {{0.5f, 0.2f, 0.1f}, 100.5f, false},
      {{-0.0001f, 0, 0}, 1, false}, {{0, 1.0001f, 0}, 1, false},    {{0, 0, nan}, 1, false},
      {{0, 0, 0}, nan, false},      {{0, 0, 0}, -0.0f, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpecularHighlight::make(c.color, c.exponent).has_value(), c.ok)
        << c.color[0] << "," << c.color[1] << "," << c.color[2] << " ^" << c.exponent;
  }
  // Exact comparison of floats is right here, because strength returns one of the stored channels
  // without arithmetic.
  EXPECT_EQ(SpecularHighlight::make({0.2f, 0.7f, 0.4f}, 10)->strength(), 0.7f);
  EXPECT_EQ(SpecularHighlight::make({0, 0, 0}, 10)->strength(), 0.0f);
}

TEST(ModelAppearance, NotesAreDistinctAndCapped) {
  ModelAppearance appearance;
  appearance.note("first");
  appearance.note("first");
  EXPECT_EQ(appearance.notes, (std::vector<std::string>{"first"}));
  // "first" already holds one of the 32 places, so "note 0" to "note 30" take the other 31 and the
  // last nine calls change nothing.
  for (int i = 0; i < 40; ++i) appearance.note("note " + std::to_string(i));
  ASSERT_EQ(appearance.notes.size(), 32u);
  EXPECT_EQ(appearance.notes.back(), "note 30");  // the 33rd distinct note is dropped
}

TEST(LocalDateTime, CalendarAndClockRanges) {
  struct Case {
    LocalDateTime value;
    bool ok;
  };
  // The February rows cover each branch of the leap rule: 1900 divides by 100 but not by 400, 2000
  // divides by 400, 2024 divides by 4 only, and 2023 by none of them.
  const Case cases[] = {
      {{1900, 2, 29, 0, 0, 0}, false}, {{2023, 2, 29, 0, 0, 0}, false}, {{2000, 2, 29, 0, 0, 0}, true},
      {{2024, 2, 29, 0, 0, 0}, true},  {{0, 1, 1, 0, 0, 0}, false},     {{10000, 1, 1, 0, 0, 0}, false},
      {{9999, 12, 31, 23, 59, 59}, true}, {{1, 1, 1, 0, 0, 0}, true},   {{2024, 4, 31, 0, 0, 0}, false},
      {{2024, 13, 1, 0, 0, 0}, false}, {{2024, 0, 1, 0, 0, 0}, false},  {{2024, 1, 0, 0, 0, 0}, false},
      {{2024, 1, 1, 24, 0, 0}, false}, {{2024, 1, 1, 0, 60, 0}, false}, {{2024, 1, 1, 0, 0, 60}, false},
  };
  for (const auto& c : cases) {
    const auto& v = c.value;
    // The unary plus turns the 8-bit fields into int; without it the stream would print them as
    // characters.
    EXPECT_EQ(v.valid().has_value(), c.ok) << v.year << "-" << +v.month << "-" << +v.day << " " << +v.hour << ":"
                                           << +v.minute << ":" << +v.second;
    // The static form must agree with the member for refused rows too, where both give an empty
    // optional.
    EXPECT_EQ(LocalDateTime::valid(v.year, v.month, v.day, v.hour, v.minute, v.second), v.valid());
  }
}

TEST(HiddenEntities, ApplySharesPresentSlotsOnly) {
  HiddenEntities hidden;
  // A new object has two null slots, so the lookup has to answer without following a pointer.
  EXPECT_FALSE(hidden.contains(0, 1));
  auto faces = std::make_shared<const HiddenEntities::Set>(HiddenEntities::Set{1, 2});
  auto instances = std::make_shared<const HiddenEntities::Set>(HiddenEntities::Set{-7});
  hidden.apply(HiddenEntities{{faces, instances}});
  EXPECT_TRUE(hidden.contains(0, 2));
  EXPECT_TRUE(hidden.contains(1, -7));
  EXPECT_FALSE(hidden.contains(1, 2));
  // Kind 2 lies just past the two slots and must give false instead of indexing outside the array.
  EXPECT_FALSE(hidden.contains(2, 2));

  auto fewer = std::make_shared<const HiddenEntities::Set>(HiddenEntities::Set{3});
  hidden.apply(HiddenEntities{{fewer, nullptr}});
  // Comparing shared pointers compares addresses, so an equal set in other storage would fail.
  EXPECT_EQ(hidden.slots[0], fewer) << "shared, not copied";
  EXPECT_EQ(hidden.slots[1], instances) << "an absent slot keeps the current set";
  EXPECT_FALSE(hidden.contains(0, 1));
}

TEST(Environment, NamesAndDebugForms) {
  // Pins the number of the last enumerator, so inserting one before it without explicit values
  // would show up here.
  EXPECT_EQ(static_cast<int>(Background::Environment), 5);
  EXPECT_EQ(name(Background::Gray), "Gray");
  EXPECT_EQ(key(Background::Gradient), "gradient");
  // A whole number keeps its ".0" in the debug form.
  EXPECT_EQ(debug(Sun{180.0f, 45.5f}), "Sun { azimuth: 180.0, altitude: 45.5 }");
  EXPECT_TRUE(ProjectLocation{}.empty());
  ProjectLocation located;
  // empty() compares every field with a default object, so a single remark is enough to make the
  // location non-empty.
  located.notes.push_back("x");
  EXPECT_FALSE(located.empty());
}
