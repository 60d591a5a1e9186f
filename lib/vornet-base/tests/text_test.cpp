#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vornet-base/json.hpp"
#include "vornet-base/text.hpp"
#include "vornet-base/utf8.hpp"

using namespace vornet;

namespace {
struct F64Case {
  double value;
  const char* display;
  const char* debug;
  const char* json;
};
struct F32Case {
  float value;
  const char* display;
  const char* debug;
  const char* json;
};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(FloatText, DoubleLayouts) {
  const std::vector<F64Case> cases = {
      {0.0, "0", "0.0", "0.0"},
      {-0.0, "-0", "-0.0", "-0.0"},
      {1.0, "1", "1.0", "1.0"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {0.1, "0.1", "0.1", "0.1"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {100.0, "100", "100.0", "100.0"},
      {123.456, "123.456", "123.456", "123.456"},
      {1e15, "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998", "9999999999999998.0", "9999999999999998.0"},
      {1e16, "10000000000000000", "1e16", "1e16"},
      {1.5e16, "15000000000000000", "1.5e16", "1.5e16"},
      {1e21, "1000000000000000000000", "1e21", "1e21"},
      {1.5e300, nullptr, "1.5e300", "1.5e300"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-5", "0.00001"},
      {9.9e-5, "0.000099", "9.9e-5", "0.000099"},
      {0.000001, "0.000001", "1e-6", "1e-6"},
      {1.5e-7, "0.00000015", "1.5e-7", "1.5e-7"},
      {5e-324, nullptr, "5e-324", "5e-324"},
      {static_cast<double>(0.1f), "0.10000000149011612", "0.10000000149011612", "0.10000000149011612"},
      {kNaN, "NaN", "NaN", "null"},
      {kInf, "inf", "inf", "null"},
      {-kInf, "-inf", "-inf", "null"},
  };
  for (const auto& c : cases) {
    if (c.display != nullptr) {
      EXPECT_EQ(display_f64(c.value), c.display) << c.debug;
    }
    EXPECT_EQ(debug_f64(c.value), c.debug);
    EXPECT_EQ(json_f64(c.value), c.json) << c.debug;
  }
  EXPECT_EQ(json_f64_or_special(kNaN), "NaN");
  EXPECT_EQ(json_f64_or_special(-kInf), "-inf");
  EXPECT_EQ(json_f64_or_special(2.0), "2.0");
}

TEST(FloatText, SingleLayouts) {
  const std::vector<F32Case> cases = {
      {0.1f, "0.1", "0.1", "0.1"},
      {1.0f, "1", "1.0", "1.0"},
      {-0.0f, "-0", "-0.0", "-0.0"},
      {16777216.0f, "16777216", "16777216.0", "16777216.0"},
      {1e12f, "1000000000000", "1000000000000.0", "1000000000000.0"},
      {1e13f, "10000000000000", "10000000000000.0", "1e13"},
      {1e16f, "10000000000000000", "1e16", "1e16"},
      {1e-5f, "0.00001", "1e-5", "0.00001"},
      {1e-6f, "0.000001", "1e-6", "0.000001"},
      {1e-7f, "0.0000001", "1e-7", "1e-7"},
      {3.4028235e38f, "340282350000000000000000000000000000000", "3.4028235e38", "3.4028235e38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_f32(c.value), c.display) << c.debug;
    EXPECT_EQ(debug_f32(c.value), c.debug);
    EXPECT_EQ(json_f32(c.value), c.json) << c.debug;
  }
}

TEST(FloatText, AppendedJsonTextFollowsWhatIsThere) {
  std::string out = "[1,";
  append_json_f64(out, -1.5e-7);
  out += ',';
  append_json_f32(out, 0.1f);
  out += ',';
  append_json_f64(out, kNaN);
  out += ',';
  append_json_f64(out, 123.0);
  out += ']';
  EXPECT_EQ(out, "[1,-1.5e-7,0.1,null,123.0]");
}

TEST(FloatText, EveryLayoutReadsBackToTheSameValue) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    double d;
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    for (const std::string& text : {display_f64(d), debug_f64(d), json_f64(d)}) {
      double back = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(r.ec, std::errc()) << text;
      ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
      ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    }
    float f;
    const auto fbits = static_cast<std::uint32_t>(bits >> 17);
    std::memcpy(&f, &fbits, sizeof f);
    if (!std::isfinite(f)) continue;
    for (const std::string& text : {display_f32(f), debug_f32(f), json_f32(f)}) {
      float back = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(r.ec, std::errc()) << text;
      ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text;
    }
  }
}

TEST(DebugQuote, EscapesLikeTheDebugForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"next\xc2\x85line", R"("next\u{85}line")"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"bad\xff", R"("bad\xff")"},
      {"cut\xe6\x97", R"("cut\xe6\x97")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(debug_quote(input), expected);
}

TEST(DescribeFound, NamesValuesTheWayDecodingMessagesDo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"3", "integer `3`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"-0", "floating point `-0.0`"},
      {"1e300", "floating point `1e300`"},
      {R"("7\n")", R"(string "7\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, expected] : cases) {
    auto ordered = json::parse(text);
    ASSERT_TRUE(ordered.has_value()) << text;
    EXPECT_EQ(json::describe_found(*ordered), expected);
    EXPECT_EQ(json::describe_found(*json::parse_sorted(text)), expected);
  }
}

TEST(Utf8, ValidityAndEncodingAgree) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"ascii", true},
      {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},        // U+10FFFF
      {"\xc0\xaf", false},                // overlong "/"
      {"\xe0\x9f\xbf", false},            // overlong U+07FF
      {"\xed\xa0\x80", false},            // surrogate U+D800
      {"\xf4\x90\x80\x80", false},        // above U+10FFFF
      {"\xe6\x97", false},                // cut short
      {"\x80", false},                    // lone continuation
      {"a\xff", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << debug_quote(text);
  for (char32_t cp : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xD7FF},
                      char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_TRUE(is_valid_utf8(out)) << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(out.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u);
  }
}

TEST(Utf8, LossyTextReplacesEachMaximalBrokenPartOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated three-byte form: one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong: two lone bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(vornet::lossy_utf8(in), out);
    EXPECT_TRUE(vornet::is_valid_utf8(vornet::lossy_utf8(in)));
  }
}
