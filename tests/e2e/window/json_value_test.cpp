// The drives' JSON value against the JSON library the window checks' scripts
// and the viewer's replies were written with: the same values built, written,
// grown, read and parsed both ways must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_value.hpp"

namespace {

using drive_json::Json;

// One value built twice from the same arguments; `name` is the source text of those arguments,
// shown when the two disagree.
struct Built {
  const char* name;
  Json ours;
  nlohmann::json theirs;
};

// The same constructor arguments given to both types.
#define BOTH(...) Built{#__VA_ARGS__, Json __VA_ARGS__, nlohmann::json __VA_ARGS__}

// `BOTH` takes its arguments with their own parentheses and pastes them after each type name, so
// `BOTH(())` default-constructs both values and the braced cases reach each type's list
// constructor.
TEST(DriveJson, BuildsAndWritesTheTextTheLibraryWrites) {
  const std::vector<std::string> names{"one", "two \u2068quoted\u2069"};
  // Floats are widened to double before they are written, so 0.1f must come out with the digits of
  // the nearest float, 0.10000000149011612, and not as 0.1.
  const std::vector<float> zooms{1.0f, 1.25f, 0.1f};
  const Built cases[] = {
      BOTH(()),
      BOTH((nullptr)),
      BOTH((true)),
      BOTH((0)),
      BOTH((-17)),
      BOTH((std::numeric_limits<std::int64_t>::min())),
      BOTH((std::numeric_limits<std::uint64_t>::max())),
      BOTH((std::size_t{42})),
      BOTH((0.1)),
      BOTH((1e20)),
      BOTH((1e-7)),
      BOTH((-0.0)),
      BOTH((3.0)),
      BOTH((0.1f)),
      BOTH((std::numeric_limits<double>::infinity())),
      BOTH((std::numeric_limits<double>::quiet_NaN())),
      BOTH((-1.25)),
      BOTH((100.0)),
      BOTH((1234.5)),
      BOTH((1e15)),
      BOTH((1e16)),
      BOTH((123456789012345.6)),
      BOTH((9007199254740993.0)),
      BOTH((0.0001)),
      BOTH((0.00001)),
      BOTH((1.5e-5)),
      BOTH((5e-324)),
      BOTH((1.7976931348623157e308)),
      BOTH((-2.5e-300)),
      BOTH(("")),
      BOTH(("quote \" backslash \\ newline \n tab \t bell \x07 del \x7f")),
      BOTH((std::string("caf\u00e9 \u2014 \U0001F600"))),
      BOTH((names)),
      BOTH((zooms)),
      BOTH(({1, 2.5, "three", nullptr, false})),
      BOTH(({{"b", 1}, {"a", {1, 2}}, {"c", {{"d", "e"}}}})),
      BOTH(({{"a", 1}, {2, 3}})),
      BOTH(({"a", 1})),
      BOTH(({{"a", 1}})),
      BOTH(({{"dup", 1}, {"dup", 2}})),
  };
  // Comparing texts is stricter than comparing values: 3.0 and 3 are equal as numbers, as are -0.0
  // and 0.0, but they are written differently.
  for (const auto& c : cases) EXPECT_EQ(c.ours.dump(), c.theirs.dump()) << c.name;
  // The factories are checked apart from the table because an empty array or object must be
  // written as [] or {}, where a default-constructed value is null.
  EXPECT_EQ(Json::array().dump(), nlohmann::json::array().dump());
  EXPECT_EQ(Json::array({1, "x"}).dump(), nlohmann::json::array({1, "x"}).dump());
  EXPECT_EQ(Json::object().dump(), nlohmann::json::object().dump());
}

TEST(DriveJson, WritesFloatsOfEveryMagnitudeAsTheLibraryAndReadsThemBack) {
  // Fractions a drive reports (zooms, shares, milliseconds) over the whole
  // range of exponents, each side of every switch between the plain and the
  // exponent form: none may lose its kind or digits on the way to the text.
  const double fractions[] = {1.0, 1.5, 0.1, 1.0 / 3.0, 2.0 / 3.0, 0.123456789, 9.999999, 7.0 / 9.0};
  // The powers run past both ends of what a double holds, so the smallest products become zero and
  // the largest infinite. That makes 641 powers, 8 fractions and 2 signs, or 10256 products before
  // the infinite ones are dropped.
  for (int power = -330; power <= 310; ++power)
    for (const double f : fractions)
      for (const double sign : {1.0, -1.0}) {
        const double x = sign * f * std::pow(10.0, power);
        // An infinite value is written as null, and reading null back as a double would abort the
        // whole test program.
        if (!std::isfinite(x)) continue;
        const std::string ours = Json(x).dump();
        EXPECT_EQ(ours, nlohmann::json(x).dump());
        const auto back = Json::parse(ours);
        // An assertion rather than an expectation, since the next line dereferences the parsed
        // value.
        ASSERT_TRUE(back.has_value()) << ours;
        // The number must return exactly, with no tolerance. Zero and negative zero pass as equal
        // here, so the sign of a zero is checked by the text comparison above.
        EXPECT_EQ(back->get<double>(), x) << ours;
      }
}

// Writes the drives make into a report, given to both types.
struct Grown {
  const char* name;
  // Plain function pointers suffice because the lambdas made by `GROWN` capture nothing.
  void (*ours)(Json&);
  void (*theirs)(nlohmann::json&);
};

// The body is pasted into two lambdas, so the same statements compile against both types. It is
// taken as variadic arguments because braces do not shield commas from the preprocessor, and a
// body such as { j["rows"] = {1, 2}; } would otherwise split.
#define GROWN(NAME, ...) Grown{NAME, [](Json& j) __VA_ARGS__, [](nlohmann::json& j) __VA_ARGS__}

TEST(DriveJson, WritingIntoNullGrowsObjectsAndArraysAsTheLibraryDoes) {
  // Worked results: the element past the end gives {"grown":[null,null,null,2.5]}, and the element
  // of an element gives [null,[null,null,"x"]].
  const Grown cases[] = {
      GROWN("nested members", { j["a"]["b"]["c"] = 1; }),
      GROWN("a member replaced", {
        j["a"] = 1;
        j["a"] = "now a string";
      }),
      GROWN("appended", {
        j["list"].push_back(1);
        j["list"].push_back({{"k", true}});
      }),
      GROWN("an element past the end", { j["grown"][3] = 2.5; }),
      GROWN("an element of an element", { j[1][2] = "x"; }),
      GROWN("counted in place", {
        for (int i = 0; i < 3; ++i) {
          // The first pass creates the member as null and sets it to 1; the reference then writes
          // in place, so three passes leave {"causes":{"timer":3}}.
          auto& n = j["causes"]["timer"];
          n = n.is_null() ? 1 : n.template get<int>() + 1;
        }
      }),
      GROWN("emptied again", {
        j["rows"] = {1, 2};
        j["rows"] = std::vector<int>{};
      }),
  };
  // Both values start as null, so every container in the result has sprung from a write.
  for (const auto& c : cases) {
    Json ours;
    nlohmann::json theirs;
    c.ours(ours);
    c.theirs(theirs);
    EXPECT_EQ(ours.dump(), theirs.dump()) << c.name;
  }
}

// `Json::parse` itself calls the library and converts the result, so what can differ here is the
// conversion into the drives' value and back, and the telling of refused text.
TEST(DriveJson, ParsesAsTheLibraryParsesAndRefusesWhatItRefuses) {
  // Accepted and refused texts stand together. Among the accepted numbers, 18446744073709551616 is
  // one above the largest 64-bit unsigned integer and so becomes a floating number; among the
  // refused, 1e400 is too large for a double.
  const char* texts[] = {
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"ok"}],"isError":false}})",
      R"([0, -0, 1.0, -5, 18446744073709551615, 18446744073709551616, -9223372036854775808, 1e3, 2.5E-3])",
      R"({"z": 1, "a": {"m": [true, null, "s"]}, "a2": {}})",
      R"("caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t")",
      R"(  {"dup": 1, "dup": 2}  )",
      "\t\n\r [1, {\"a\" : [ ] } ]\n",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "[1e-400, 0.0, -0.0e0]",
      "{", "[1,]", "", "nul", "nulls", "tru", "{\"a\" 1}", "[1] 2", "\"open", "{\"a\":1,}", "{1:2}",
      "01", "1.", ".5", "-", "1e", "1e+", "+1", "0x10", "1e400", "-1e400", "[NaN]",
      "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"",
      "\"\\udc00\"", "\"\\ud800x\"", "\"\\ud800\\u0041\"", "\"a\x01\"", "\"\\x\"", "\"\\u12G4\"",
  };
  for (const char* text : texts) {
    const auto ours = Json::parse(text);
    // The false turns exceptions off, so refused text gives a discarded value that the next line
    // can test.
    const auto theirs = nlohmann::json::parse(text, nullptr, false);
    // Ends the test at the first disagreement, since with only one side holding a value there is
    // nothing to compare.
    ASSERT_EQ(ours.has_value(), !theirs.is_discarded()) << text;
    if (ours) {
      EXPECT_EQ(ours->dump(), theirs.dump()) << text;
    }
  }
}

TEST(DriveJson, ReadsNumbersAndMembersAsTheLibraryDoes) {
  const char* text =
      R"({"i": -3, "u": 7, "f": 2.75, "big": 4294967296, "t": true, "s": "text", "list": [1, 2.5], "o": {"k": 1}})";
  // Dereferenced without a check, so the text above must stay valid JSON.
  const auto ours = *Json::parse(text);
  const auto theirs = nlohmann::json::parse(text);
  // Every read returns a double so that numbers, sizes and booleans fit one table; a boolean
  // becomes 0 or 1.
  struct Read {
    const char* name;
    double (*ours)(const Json&);
    double (*theirs)(const nlohmann::json&);
  };
// The expression is compiled once for each type and also serves as the label. Both lambdas take
// `j` by const reference, so the indexing cannot add members.
#define READ(BODY) Read{#BODY, [](const Json& j) -> double { return BODY; }, [](const nlohmann::json& j) -> double { return BODY; }}
  // The type of the default decides the conversion: `j.value("f", 0)` gives 2, while `j.value("f",
  // 0.0)` gives 2.75. The sums at the end weight each kind test by a power of two, so a single
  // wrong answer changes the total, which should be 7 and then 15.
  const Read reads[] = {
      READ(j.value("i", 0)),
      READ(j.value("f", 0)),
      READ(j.value("f", 0.0)),
      READ(j.value("u", std::uint64_t{0})),
      READ(j.value("big", std::uint64_t{0})),
      READ(j.value("missing", 9)),
      READ(j.value("missing", 0.5)),
      READ(j.value("t", false)),
      READ(j.value("missing", true)),
      READ(j.value("s", std::string()).size()),
      READ(j.value("missing", std::string("fallback")).size()),
      READ(j["f"].get<int>()),
      READ(j["f"].get<float>()),
      READ(j["i"].get<std::int64_t>()),
      READ(j["t"].get<int>()),
      READ(j["u"].get<double>()),
      READ(j["list"][1].get<double>()),
      READ(j["list"].size()),
      READ(j["o"].size()),
      READ(j["s"].size()),
      READ(j.size()),
      READ(j["list"].empty()),
      READ(j.contains("o")),
      READ(j.contains("nothing")),
      READ(j["o"].contains("k")),
      READ(j["s"].contains("k")),
      READ(j["i"] == -3),
      READ(j["u"] == 7),
      READ(j["u"] == 7.0),
      READ(j["f"] == 2.75),
      READ(j["f"] == 2),
      READ(j["i"] == j["u"]),
      READ(j["s"] == "text"),
      READ(j["s"] != "other"),
      READ(j["list"] == j["list"]),
      READ(j["o"] == j["list"]),
      READ(j["t"] == true),
      READ(j["t"] == 1),
      READ(j["i"].is_number() + 2 * j["u"].is_number_unsigned() + 4 * j["f"].is_number()),
      READ(j["s"].is_string() + 2 * j["o"].is_object() + 4 * j["list"].is_array() + 8 * j["t"].is_boolean()),
  };
#undef READ
  for (const auto& r : reads) EXPECT_EQ(r.ours(ours), r.theirs(theirs)) << r.name;
  // The integer 1 and the fraction 2.5 are both converted to the vector's element type.
  const auto list = ours["list"].get<std::vector<double>>();
  EXPECT_EQ(list, theirs["list"].get<std::vector<double>>());
  double sum = 0;
  // Walks the elements through `begin` and `end`, which the table above does not use; the sum
  // should be 3.5.
  for (const auto& e : ours["list"]) sum += e.get<double>();
  EXPECT_EQ(sum, list[0] + list[1]);
  // Holds for two separate null values because both take their iterators from the same shared
  // empty array.
  EXPECT_TRUE(Json().begin() == Json().end());
  EXPECT_EQ(ours["list"].back().dump(), theirs["list"].back().dump());
}

// GoogleTest runs suites whose names end in DeathTest before the others, ahead of tests that might
// start threads.
TEST(DriveJsonDeathTest, AReadTheValueCannotAnswerEndsTheDriveSayingWhat) {
  const auto report = *Json::parse(R"({"s": "text", "list": [1]})");
  struct Fault {
    const char* name;
    // Takes the value as const, so a missing member or element aborts instead of being created.
    void (*read)(const Json&);
    // Matched as a regular expression against what the dying process wrote to standard error; any
    // part of the message may match.
    const char* says;
  };
  const Fault faults[] = {
      {"a string as a number", [](const Json& j) { (void)j["s"].get<int>(); }, "cannot take a number from a string"},
      {"a number as a string", [](const Json& j) { (void)j["list"][0].get<std::string>(); }, "cannot take a string from a number"},
      {"a member of a string", [](const Json& j) { (void)j["s"]["k"]; }, "cannot take a member of a string"},
      {"a missing member", [](const Json& j) { (void)j["nothing"]; }, "no member \"nothing\""},
      {"past the end", [](const Json& j) { (void)j["list"][1]; }, "no element 1 of 1"},
      {"a default from an array", [](const Json& j) { (void)j["list"].value("k", 0); }, "cannot read a member with a default from an array"},
      {"walking a string", [](const Json& j) { for (const auto& e : j["s"]) (void)e; }, "cannot walk the elements of a string"},
      {"writing a string that is not UTF-8", [](const Json&) { (void)Json("caf\xe9").dump(); }, "not UTF-8"},
  };
  // Each read runs in a child process, so its abort ends only that child and the remaining faults
  // are still tried.
  for (const auto& f : faults) EXPECT_DEATH(f.read(report), f.says) << f.name;
}

}  // namespace
