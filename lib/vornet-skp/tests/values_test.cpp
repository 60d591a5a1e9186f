// Attribute values and their text form, number conversions, lossy text and
// placement transforms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "fixtures.hpp"
#include "vornet-skp/decoded/records.hpp"
#include "vornet-skp/decoded/strconv.hpp"
#include "vornet-skp/decoded/transforms.hpp"

namespace {

using namespace vornet_skp::decoded;
using namespace vornet_skp::decoded::records;
using PA = ParsedAttribute;

TEST(FormatDouble, ShortestFormPlainUnlessExponentIsShorter) {
  // The exponent form is used only when it is strictly shorter. 100000 takes six characters
  // against five for 1e+05, but 10000 ties with 1e+04 and stays plain, as does 0.001. Exponents
  // have at least two digits, and the digits are the fewest that read back to the same double.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {1.5, "1.5"},
      {10000.0, "10000"},
      {100000.0, "1e+05"},
      {120000.0, "120000"},
      {1e7, "1e+07"},
      {0.001, "0.001"},
      {0.0001, "1e-04"},
      {2.5e-5, "2.5e-05"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-2.0, "-2"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_double(value), text) << text;
  // NaN keeps its sign in the text, as zero does above.
  EXPECT_EQ(format_double(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(format_double(-std::numeric_limits<double>::quiet_NaN()), "-nan");
}

TEST(ParsedAttributeText, EveryMemberAndArraysFlattened) {
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ((PA{PA::Triple{{1, 0.5, -2}}}.text()), "1,0.5,-2");
  EXPECT_EQ((PA{PA::SecondTriple{{1, 0.5, -2}}}.text()), "1,0.5,-2");
  EXPECT_EQ(PA{}.text(), "");
  EXPECT_EQ(PA{PA::Integer{-42}}.text(), "-42");
  EXPECT_EQ(PA{PA::SecondInteger{7}}.text(), "7");
  EXPECT_EQ(PA{PA::SecondReal{100000.0}}.text(), "1e+05");
  PA::Array mixed{{PA{PA::Integer{1}}, PA{PA::Text{"a b"}}, PA{PA::Boolean{true}}}};
  EXPECT_EQ(PA{mixed}.text(), "1,a b,1");
  // An empty member still takes its place between the commas, unlike the empty array below, which
  // adds neither text nor a separator.
  PA::Array holes{{PA{PA::Integer{1}}, PA{}, PA{PA::Integer{2}}}};
  EXPECT_EQ(PA{holes}.text(), "1,,2");
  PA::Array nested{{PA{PA::Integer{1}}, PA{PA::Array{{PA{PA::Integer{2}}, PA{PA::Integer{3}}}}}, PA{PA::Array{}}}};
  EXPECT_EQ(PA{nested}.text(), "1,2,3");
  EXPECT_EQ(PA{PA::Array{}}.text(), "");

  AttributeDictionaries dictionaries;
  dictionaries["d"]["k"] = PA{PA::Real{0.5}};
  EXPECT_EQ(stringify_attr_dictionaries(dictionaries)["d"]["k"], "0.5");
  // A null dictionary is accepted and gives an empty result.
  EXPECT_TRUE(stringify_attr_dict(nullptr).empty());
}

TEST(Strconv, DecimalInteger) {
  using strconv::decimal_integer;
  // Leading whitespace is skipped and reading stops at the first character that is not a digit.
  EXPECT_EQ(decimal_integer("  42abc"), 42);
  EXPECT_EQ(decimal_integer("+7"), 7);
  EXPECT_EQ(decimal_integer("-0"), 0);
  EXPECT_EQ(decimal_integer("\t\n-12"), -12);
  // The sign must touch the digits.
  EXPECT_FALSE(decimal_integer("- 5"));
  EXPECT_FALSE(decimal_integer(""));
  EXPECT_EQ(decimal_integer("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // Overflow yields no value instead of the nearest limit.
  EXPECT_FALSE(decimal_integer("9223372036854775808"));
  // The minimum has a magnitude one above the maximum, so it cannot be read as a positive 64-bit
  // number and then negated.
  EXPECT_EQ(decimal_integer("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(decimal_integer("-9223372036854775809"));
}

TEST(Strconv, CStyleRealConversion) {
  using strconv::c_stod;
  // The longest valid prefix counts. "1e" is 1 because an exponent without digits is left unread,
  // and "0x" is 0 because only its zero is a number. "0x.8" is 8/16, and "0x1p4" is 1 times 2 to
  // the 4th. A zero mantissa stays 0 even with exponent 999.
  const std::pair<const char*, double> values[] = {
      {"1e5", 100000.0}, {"  -2.5", -2.5}, {".5", 0.5},     {"5.", 5.0},      {"1e", 1.0},
      {"0x1p4", 16.0},   {"0x.8", 0.5},   {"0x", 0.0},      {"0e999", 0.0},   {"+3.25xyz", 3.25},
      {"1E-2", 0.01},    {"0X1P-1", 0.5}, {"12e+1", 120.0}, {"-0x10", -16.0}, {"0.1", 0.1},
  };
  for (const auto& [text, value] : values) {
    auto got = c_stod(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, value) << text;
  }
  // Values out of range are absent too: 1e999 overflows, 1e-400 underflows, and 4e-320 is refused
  // although a subnormal double could hold it.
  for (const char* absent : {"abc", ".", "", "1e999", "1e-400", "4e-320", "-", "e5"}) {
    EXPECT_FALSE(c_stod(absent)) << absent;
  }
  EXPECT_EQ(*c_stod("INF"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*c_stod("-Infinity"), -std::numeric_limits<double>::infinity());
  // NaN never equals itself, so the bits are compared, which also checks the sign.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*c_stod("nan")), 0x7FF8000000000000ULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*c_stod("-NaN")), 0xFFF8000000000000ULL);
  // -0.0 equals 0.0, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(*c_stod("-0.0")));
  // The part is split into sign, digits and the unread rest; without digits there is no exponent
  // at all.
  auto part = strconv::exponent("e-12rest", 'e', 'E');
  ASSERT_TRUE(part);
  EXPECT_EQ(part->digits, "12");
  EXPECT_TRUE(part->negative);
  EXPECT_EQ(part->rest, "rest");
  EXPECT_FALSE(strconv::exponent("e+", 'e', 'E'));
}

TEST(LossyText, InvalidSequencesBecomeReplacement) {
  using vornet_skp::decoded::text;
  // A truncated but valid start such as E2 82 gives one replacement, while the surrogate ED A0 80
  // and the overlong C0 80 give one for each byte. The literal "a..." "b" is split because b is a
  // hex digit and would extend the escape.
  const std::pair<skp_test::ByteVec, const char*> cases[] = {
      {{0x61, 0xFF, 0x62}, "a\xEF\xBF\xBD" "b"},
      {{0xE2, 0x82}, "\xEF\xBF\xBD"},
      {{0xE2, 0x82, 0xAC}, "\xE2\x82\xAC"},
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xC0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(text(skp_test::view(bytes)), expected);
}

TEST(OffsetVector, ModesOfTheDimensionLine) {
  const Vector a{1, 0, 0}, b{0, 1, 0};
  // Here mode 1 gives a vector of length 2 perpendicular to both a and b, mode 2 one of the same
  // length against b, and mode 3 has no result.
  EXPECT_EQ(constrained_offset_vector(1, a, b, 2), (Vector{0, 0, 2}));
  EXPECT_EQ(constrained_offset_vector(2, a, b, 2), (Vector{-0.0, -2, -0.0}));
  EXPECT_FALSE(constrained_offset_vector(3, a, b, 2));
}

TEST(Transforms, FactorRuleShortListsAndComposition) {
  using namespace transforms;
  const std::vector<double> scaled{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 2.0};
  // The last entry multiplies the translation as well as the matrix: (0+1)*2, (0+2)*2, (0+3)*2.
  EXPECT_EQ(transform_point(scaled, {0, 0, 0}), (Point{2, 4, 6}));
  EXPECT_EQ(transform_point(scaled, {1, 0, 0}), (Point{4, 4, 6}));
  // The unit scale reaches only the translation column: 1 * 2 * 0.0254 is 0.0508, while the matrix
  // entry stays 2.
  const Rows rows = placement_rows(scaled, 0.0254);
  EXPECT_EQ(rows[0][0], 2.0);
  EXPECT_DOUBLE_EQ(rows[0][3], 0.0508);
  EXPECT_DOUBLE_EQ(rows[1][3], 0.1016);
  EXPECT_DOUBLE_EQ(rows[2][3], 0.1524);

  // With twelve entries the factor is 1; with eleven the list is too short and acts as the
  // identity.
  const std::vector<double> twelve(scaled.begin(), scaled.begin() + 12);
  EXPECT_EQ(transform_point(twelve, {0, 0, 0}), (Point{1, 2, 3}));
  const std::vector<double> eleven(scaled.begin(), scaled.begin() + 11);
  EXPECT_EQ(transform_point(eleven, {5, 6, 7}), (Point{5, 6, 7}));
  EXPECT_EQ(placement_rows(eleven, 1.0)[1], (std::array<double, 4>{0, 1, 0, 0}));

  std::vector<double> halves{2, 0, 0, 0, 2, 0, 0, 0, 2, 4, 6, 8, 0.5};
  // An empty left side is the identity, and the factor is folded in: 2 * 0.5 is 1, 4 * 0.5 is 2,
  // and the result's factor is 1.
  EXPECT_EQ(multiply_matrices({}, halves), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 1}));
  std::vector<double> sixteen(16, 3.0);
  // An empty right side returns the left one untouched, whatever its length.
  EXPECT_EQ(multiply_matrices(sixteen, {}), sixteen);

  const std::vector<double> translate{1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0, 1};
  const std::vector<double> rotate{0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  const auto c = multiply_matrices(translate, rotate);
  EXPECT_EQ(c, (std::vector<double>{0, -1, 0, 1, 0, 0, 0, 0, 1, 10, 0, 0, 1}));
  // The right matrix acts first: (1,0,0) turns into (0,1,0) and then moves by 10. The other order
  // would give (0,11,0).
  EXPECT_EQ(transform_point(c, {1, 0, 0}), (Point{10, 1, 0}));

  // Composition pads a short list with zeros, where transform_point would treat it as the
  // identity. The translation becomes (10,10,0), from the first column times 10.
  const std::vector<double> five{1, 1, 1, 1, 1};
  const auto padded = multiply_matrices(five, translate);
  // A pads to rows (1,1,1 | 0), (1,1,0 | 0), (0,0,0 | 0): a product, not a copy of B.
  EXPECT_EQ(padded, (std::vector<double>{1, 1, 1, 1, 1, 0, 0, 0, 0, 10, 10, 0, 1}));
}

TEST(LocalDateTime, ValidRanges) {
  // 2000 is a leap year because 400 divides it; 1900 is divisible by 100 but not by 400.
  EXPECT_TRUE(LocalDateTime::valid(2000, 2, 29, 0, 0, 0));
  EXPECT_FALSE(LocalDateTime::valid(1900, 2, 29, 0, 0, 0));
  EXPECT_FALSE(LocalDateTime::valid(0, 1, 1, 0, 0, 0));
  EXPECT_FALSE(LocalDateTime::valid(2024, 4, 31, 0, 0, 0));
  EXPECT_FALSE(LocalDateTime::valid(2024, 1, 1, 24, 0, 0));
}

}  // namespace
