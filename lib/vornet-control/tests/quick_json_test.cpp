// The quick reply reader against the strict reader it stands in for: on
// every text of a table (plain replies, and each kind of text it must leave
// to the strict reader) it either declines or builds the same tree, value
// types included; and the client's decoding is the strict reader's, errors
// and all.
#include <gtest/gtest.h>

#include <string>

#include "vornet-base/json.hpp"
#include "vornet-control/client.hpp"
#include "vornet-control/quick_json.hpp"

namespace quick_json_test {

using nlohmann::json;

// Equal as values and as value types, all the way down.
bool same_tree(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
      if (it.key() != jt.key() || !same_tree(*it, *jt)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_tree(a[i], b[i])) return false;
    return true;
  }
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

struct QuickCase {
  std::string text;
  bool taken;  // whether the quick reader must build it (else it may decline)
};

std::vector<QuickCase> cases() {
  std::string deep_ok(127, '['), deep_bad(128, '[');
  deep_ok += std::string(127, ']');
  deep_bad += std::string(128, ']');
  return {
      {R"({"api":1,"instance":"1-2","result":{"a":[1,-2,3.5,-0.0,1e3,1E-2,0,-0,true,false,null]},"revision":7})", true},
      {" \t\r\n{ \"b\" : [ ] , \"a\" : { } }\n", true},                     // whitespace, members out of order
      {R"({"z":1,"a":2,"m":{"y":"\u00e9","x":""}})", false},               // an escape: declined
      {"\"caf\xC3\xA9 \xE2\x88\x85\"", true},                               // UTF-8 text
      {"\"bad \xC3\x28\"", false},                                          // invalid UTF-8
      {"\"tab\tinside\"", false},                                           // a control character
      {"18446744073709551615", true},                                       // largest unsigned
      {"18446744073709551616", false},                                      // beyond 64 bits
      {"-9223372036854775808", true},                                       // smallest signed
      {"-9223372036854775809", true},                                       // below it: a float
      {"1e400", false}, {"1e-400", false}, {"1e0000000001", false},         // out of range, long exponent
      {"01", false}, {"1.", false}, {".5", false}, {"1e", false}, {"-", false}, {"+1", false},
      {"[1,]", false}, {"{\"a\":1,}", false}, {"{\"a\" 1}", false}, {"{a:1}", false},
      {R"({"a":1,"a":2})", false},                                          // a repeated member
      {R"({"b":1,"a":2,"b":3})", false},
      {"nul", false}, {"truex", false}, {"[1] 2", false}, {"", false}, {"   ", false},
      {deep_ok, true}, {deep_bad, false},
  };
}

TEST(QuickJson, BuildsTheStrictTreeOrDeclines) {
  for (const auto& c : cases()) {
    auto strict = vornet::json::parse_sorted(c.text);
    auto quick = vornet::control::quick_parse_sorted(c.text);
    if (c.taken) {
      EXPECT_TRUE(quick.has_value()) << c.text;
    }
    if (!quick) continue;
    ASSERT_TRUE(strict.has_value()) << "taken but refused by the strict reader: " << c.text;
    EXPECT_TRUE(same_tree(*quick, *strict)) << c.text << "\n" << quick->dump() << "\n" << strict->dump();
  }
}

TEST(QuickJson, ClientDecodingIsTheStrictReadersWhateverTheText) {
  for (const auto& c : cases()) {
    auto strict = vornet::json::parse_sorted(c.text);
    auto decoded = vornet::control::client::decode(c.text, 1 << 20);
    ASSERT_EQ(decoded.has_value(), strict.has_value()) << c.text;
    if (decoded) {
      EXPECT_TRUE(same_tree(*decoded, *strict)) << c.text;
    } else {
      EXPECT_EQ(decoded.error(), "Unknown dispatch outcome: invalid reply: " + strict.error().text()) << c.text;
    }
  }
}

}  // namespace quick_json_test
