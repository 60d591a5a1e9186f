/*
 * Checks the JSON reader and writer by exact results: error texts with their line and column,
 * number types, member order, limits and written text. Most cases go through `parse`, which keeps
 * document order, or `parse_sorted`, which orders members by name; both take optional limits. One
 * test drives `Reader` step by step, as a decoder with its own checks would. The last test ties
 * both halves together by reading back what the writer produced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vornet-base/json.hpp"

using namespace vornet::json;

namespace {

// `text` is the whole expected error, position included.
struct MessageCase {
  std::string input;
  std::string text;
};

// Repeats `open` and `close` the same number of times around `inner`: two levels of brackets
// around `1` give `[[1]]`.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

}  // namespace

TEST(JsonReader, MalformedTextGetsTheReadersMessageAndPosition) {
  // Columns count bytes from one, and a line break starts the count again. At the end of the text
  // the column is that of the last byte, or 0 for empty input. Errors within a string differ: a
  // raw control character is reported where it stands, but broken UTF-8 at the closing quote, so
  // the three bytes ED A0 80 give column 5. An unpaired high surrogate is reported at the byte
  // that shows no second escape follows.
  const std::vector<MessageCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("a\)", "EOF while parsing a string at line 1 column 3"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"true x", "trailing characters at line 1 column 6"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\"a\":\n  [1,\n   2}", "expected `,` or `]` at line 3 column 5"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().kind, ErrorKind::Syntax) << c.input;
    EXPECT_EQ(r.error().text(), c.text) << c.input;
  }
}

TEST(JsonReader, NestingStopsAtTheRecursionLimit) {
  // 127 levels are the most accepted, for arrays and objects alike.
  EXPECT_TRUE(parse(nested("[", "", "]", 127)).has_value());
  EXPECT_TRUE(parse(nested("{\"a\":", "1", "}", 127)).has_value());
  auto deep = parse(nested("[", "", "]", 128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
  auto deep_objects = parse(nested("{\"a\":", "1", "}", 128));
  ASSERT_FALSE(deep_objects.has_value());
  // Each opening `{"a":` takes five bytes, so 127 of them fill 635 columns and the brace of level
  // 128 stands at 636.
  EXPECT_EQ(deep_objects.error().text(), "recursion limit exceeded at line 1 column 636");
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
}

TEST(JsonReader, NumbersKeepIntegerAndFloatApart) {
  struct Case {
    std::string text;
    nlohmann::json::value_t type;
  };
  using T = nlohmann::json::value_t;
  // Whole numbers stay integers as long as they fit: unsigned up to 2^64 - 1, signed down to
  // -2^63. One step beyond either end turns them into floats. A fraction or an exponent makes a
  // float even where the value is whole, as in `1e2`, and `-0` is a float because an integer would
  // lose its sign.
  const std::vector<Case> cases = {
      {"0", T::number_unsigned},
      {"1", T::number_unsigned},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-1", T::number_integer},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
      {"-0", T::number_float},
      {"1.0", T::number_float},
      {"1e2", T::number_float},
      {"1E-2", T::number_float},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->type(), c.type) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(std::signbit(parse("-0")->get<double>()));
  EXPECT_EQ(parse("0.1")->get<double>(), 0.1);
  EXPECT_EQ(parse("18446744073709551616")->get<double>(), 18446744073709551616.0);
  EXPECT_EQ(parse("1.7976931348623157e308")->get<double>(), 1.7976931348623157e308);
  // Too small a number becomes zero and keeps its sign, whereas too large a one, such as `1e400`,
  // is an error.
  EXPECT_EQ(parse("1e-400")->get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(parse("-1e-400")->get<double>()));
  // Zero digits make the value zero however large the exponent, so this is not out of range.
  EXPECT_EQ(parse("0e99999999999")->get<double>(), 0.0);
  EXPECT_EQ(parse("5e-324")->get<double>(), 5e-324);
}

TEST(JsonReader, StringsAreUnescapedAndMembersKeepDocumentOrder) {
  auto r = parse(R"({"z": "a\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00", "a": [true, false, null]})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // The surrogate pair D83D DE00 combines to U+1F600, the four bytes F0 9F 98 80. `\/` becomes a
  // plain slash.
  EXPECT_EQ((*r)["z"].get<std::string>(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(r->dump(), "{\"z\":\"a\\\"\\\\/\\b\\f\\n\\r\\t\xc3\xa9\xf0\x9f\x98\x80\",\"a\":[true,false,null]}");
  auto sorted = parse_sorted(R"({"z": 1, "a": 2})");
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->dump(), R"({"a":2,"z":1})");
}

TEST(JsonReader, DuplicateKeysAreRefusedAtTheEndOfTheRepeatedName) {
  // The `a` inside `b` does not count, since names must differ only within one object. Column 22
  // is the closing quote of the second outer `a`.
  auto refused = parse(R"({"a":1,"b":{"a":2},"a":3})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::DuplicateKey);
  EXPECT_EQ(refused.error().text(), "duplicate key `a` at line 1 column 22");
  EXPECT_FALSE(parse_sorted(R"({"a":1,"a":1})").has_value());
  // Large objects too, whichever member repeats.
  std::string wide = "{";
  // Builds k0 to k39 without the closing brace, so a repeated member can be appended; the repeats
  // cover an early, the last and a middle name.
  for (int i = 0; i < 40; ++i) wide += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
  EXPECT_TRUE(parse(wide + "}").has_value());
  for (const char* repeat : {",\"k3\":1}", ",\"k39\":1}", ",\"k20\":1}"}) {
    auto r = parse(wide + repeat);
    ASSERT_FALSE(r.has_value()) << repeat;
    EXPECT_EQ(r.error().kind, ErrorKind::DuplicateKey);
    EXPECT_EQ(parse_sorted(wide + repeat).error().kind, ErrorKind::DuplicateKey);
  }

  Limits keep;
  keep.duplicates = Duplicates::Keep;
  auto ordered = parse(R"({"a":1,"a":2})", keep);
  ASSERT_TRUE(ordered.has_value());
  // With duplicates kept, the ordered value holds both members, while the sorted one has room for
  // one per name and the last value wins.
  EXPECT_EQ(ordered->dump(), R"({"a":1,"a":2})");
  auto sorted = parse_sorted(R"({"a":1,"a":2})", keep);
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->dump(), R"({"a":2})");
}

TEST(JsonReader, StateLimitsAreEnforcedAtTheirBoundaries) {
  Limits state;
  state.max_bytes = 262144;
  state.max_depth = 16;
  state.max_array_elements = 4096;
  state.max_object_members = 256;
  state.integers_only = true;

  // Gives nothing when the text is accepted, otherwise the kind of the error.
  const auto kind_of = [&](const std::string& text) {
    auto r = parse_sorted(text, state);
    return r.has_value() ? std::optional<ErrorKind>() : std::optional<ErrorKind>(r.error().kind);
  };
  // The root object is at depth 0, "data" at 1, its member at 2: fourteen arrays
  // put the number at depth 16, fifteen at 17.
  EXPECT_EQ(kind_of("{\"data\":{\"x\":" + nested("[", "1", "]", 14) + "}}"), std::nullopt);
  EXPECT_EQ(kind_of("{\"data\":{\"x\":" + nested("[", "1", "]", 15) + "}}"), ErrorKind::TooDeep);
  // Fifteen arrays are fine when the innermost is empty: it sits at depth 16 itself and holds
  // nothing deeper.
  EXPECT_EQ(kind_of("{\"data\":{\"x\":" + nested("[", "", "]", 15) + "}}"), std::nullopt);

  const auto array_of = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += i == 0 ? "0" : ",0";
    return s + "]";
  };
  EXPECT_EQ(kind_of(array_of(4096)), std::nullopt);
  EXPECT_EQ(kind_of(array_of(4097)), ErrorKind::ArrayTooLong);

  // The names all differ, so only the member count can cause a refusal, not a duplicate.
  const auto object_of = [](int n) {
    std::string s = "{";
    for (int i = 0; i < n; ++i) s += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    return s + "}";
  };
  EXPECT_EQ(kind_of(object_of(256)), std::nullopt);
  EXPECT_EQ(kind_of(object_of(257)), ErrorKind::ObjectTooLarge);
  EXPECT_EQ(kind_of(R"({"a":0,"a":0})"), ErrorKind::DuplicateKey);

  // Both ends of the 64-bit integer range pass. The refused numbers below are those the reader
  // would otherwise turn into floats, including `1.0` and `-0`.
  EXPECT_EQ(kind_of(R"({"v":18446744073709551615,"w":-9223372036854775808})"), std::nullopt);
  EXPECT_EQ(kind_of(R"({"v":1.0})"), ErrorKind::NotInteger);
  EXPECT_EQ(kind_of(R"({"v":1e2})"), ErrorKind::NotInteger);
  EXPECT_EQ(kind_of(R"({"v":-0})"), ErrorKind::NotInteger);
  EXPECT_EQ(kind_of(R"({"v":18446744073709551616})"), ErrorKind::NotInteger);
  EXPECT_EQ(kind_of(R"({"v":-9223372036854775809})"), ErrorKind::NotInteger);

  // 262142 letters and two quotes make exactly 262144 bytes, the limit.
  std::string exact = "\"" + std::string(262142, 'a') + "\"";
  EXPECT_EQ(kind_of(exact), std::nullopt);
  // One trailing space is enough to exceed the limit: the size of the whole text counts, not that
  // of the value.
  auto big = parse_sorted(exact + " ", state);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, ErrorKind::TooLarge);
  EXPECT_EQ(big.error().line, 0u);
  EXPECT_EQ(big.error().text(), big.error().message);
  EXPECT_EQ(parse_sorted("{} x", state).error().text(), "trailing characters at line 1 column 4");
}

TEST(JsonReader, ContainerWalkingReportsLikeTheWholeValueReader) {
  // A decoder walks an object itself and reports its own finding at the
  // reader's position, then finishes the text.
  Reader reader(R"({"op": "state", "op": 1})");
  // The next byte is looked at first and taken by `eat()` afterwards, once `enter()` has accepted
  // the new level.
  ASSERT_EQ(reader.skip_whitespace(), std::optional<unsigned char>('{'));
  ASSERT_TRUE(reader.enter().has_value());
  reader.eat();
  bool first = true;
  std::vector<std::string> names;
  std::optional<Error> found;
  for (;;) {
    // The loop does not clear `first` itself; `next_key` does, and so knows when to expect a comma
    // before the name. A false result means the object has ended.
    auto more = reader.next_key(first);
    ASSERT_TRUE(more.has_value());
    if (!*more) break;
    auto name = reader.read_string();
    ASSERT_TRUE(name.has_value());
    if (!names.empty() && names.front() == *name) {
      // Made right after the name is read, so the error carries the position of its closing quote,
      // column 20. Reading further first would move it.
      found = reader.error(ErrorKind::Data, "duplicate field `op`");
      break;
    }
    names.push_back(*name);
    // The colon and the value must be consumed before `next_key` is called again.
    ASSERT_TRUE(reader.colon().has_value());
    ASSERT_TRUE(reader.read_value().has_value());
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->text(), "duplicate field `op` at line 1 column 20");

  Reader seq("[1, 2, 3]");
  ASSERT_EQ(seq.skip_whitespace(), std::optional<unsigned char>('['));
  seq.eat();
  bool first_element = true;
  ASSERT_TRUE(*seq.next_element(first_element));
  ASSERT_TRUE(seq.read_value().has_value());
  // Ends the array after one of three elements. The reported column 5 is the `2`, beyond the comma
  // and the space.
  auto early_end = seq.end_array();
  ASSERT_FALSE(early_end.has_value());
  EXPECT_EQ(early_end.error().text(), "trailing characters at line 1 column 5");
}

TEST(JsonWriter, CompactTextUsesTheReadersNumberForms) {
  nlohmann::json sorted = {{"b", {1e16, 1.5e-7, 1.0, -0.0, 0.1f, std::nan(""), 18446744073709551615ull, -3}},
                           {"a", "x\x01\"\\/\xc3\xa9\x7f"}};
  // Whole floats keep `.0` so that they read back as floats, and exponents carry no plus sign.
  // 0.1f is widened to double before it is written, hence the long digits. NaN has no JSON form
  // and becomes null. Slash, 0x7F and UTF-8 characters are written as they are.
  EXPECT_EQ(write_compact(sorted),
            "{\"a\":\"x\\u0001\\\"\\\\/\xc3\xa9\x7f\",\"b\":[1e16,1.5e-7,1.0,-0.0,0.10000000149011612,null,"
            "18446744073709551615,-3]}");
  nlohmann::ordered_json ordered = {{"z", nullptr}, {"a", {{"k", true}}}, {"m", nlohmann::ordered_json::array()}};
  EXPECT_EQ(write_compact(ordered), R"({"z":null,"a":{"k":true},"m":[]})");
  // A byte that is not valid UTF-8 is written as the replacement character U+FFFD.
  EXPECT_EQ(write_compact(nlohmann::json("bad\xff")), "\"bad\xef\xbf\xbd\"");

  // Whatever the reader accepts reads back the same from the written text.
  const std::string text =
      R"({"n":[0,-1,1.5,-0.0,1e300,5e-324,18446744073709551615,-9223372036854775808],"s":"\u0000\t\ud83d\ude00","o":{"":{}}})";
  auto value = parse(text);
  ASSERT_TRUE(value.has_value());
  auto again = parse(write_compact(*value));
  ASSERT_TRUE(again.has_value()) << write_compact(*value);
  // Comparing the texts also tells -0.0 from 0.0, which are equal as values.
  EXPECT_EQ(write_compact(*again), write_compact(*value));
  EXPECT_EQ(*again, *value);
}
