/*
 * Pins down which stored state documents are accepted, the exact message for most refusals, and
 * how a changed document is written and merged. The helper doc() wraps a payload in the envelope
 * of store, version and data, and refusal() reduces decoding to one string to compare. A document
 * of another schema version still decodes, as Newer or Older, and it is current() that turns those
 * into errors. Merging takes three documents, the base, its edited form and the target, and
 * carries only the edits into the target.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vornet-app/persistence.hpp"

namespace vornet::app::persistence {
namespace {

// Version and data go in unquoted, so a test can pass 1.0, -1 or broken data and reach the checks
// behind the parser.
std::string doc(std::string_view data, std::string_view store = "window", std::string_view version = "1") {
  return fmt::format(R"({{"store":"{}","schema_version":{},"data":{}}})", store, version, data);
}

// The supported version is fixed at 1 here. The word "accepted" means only that decoding gave a
// value, whichever kind of value it is.
std::string refusal(std::string_view text, std::string_view store = "window") {
  auto r = decode(text, store, 1);
  return r ? std::string("accepted") : r.error();
}

TEST(StateDocument, SizeLimitIsExact) {
  const std::string head = R"({"store":"window","schema_version":1,"data":{"k":")";
  const std::string tail = R"("}})";
  // The filler takes what head and tail leave of the limit, so the text is exactly as long as
  // allowed. One more space is too much, although blanks after the document are otherwise
  // accepted.
  std::string exact = head + std::string(kDocumentLimit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kDocumentLimit);
  EXPECT_EQ(refusal(exact), "accepted");
  EXPECT_EQ(refusal(exact + " "), "State document exceeds size limit");
}

TEST(StateDocument, ReaderLimitsHaveTheirOwnMessages) {
  // "data" is at depth 1 and its member at depth 2: fourteen arrays put the
  // number at depth 16, fifteen at 17.
  const auto nested = [](int n) { return std::string(n, '[') + "1" + std::string(n, ']'); };
  EXPECT_EQ(refusal(doc(R"({"a":)" + nested(14) + "}")), "accepted");
  EXPECT_EQ(refusal(doc(R"({"a":)" + nested(15) + "}")), "State nesting exceeds limit");

  const auto array = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += i == 0 ? "0" : ",0";
    return s + "]";
  };
  EXPECT_EQ(refusal(doc(R"({"a":)" + array(4096) + "}")), "accepted");
  EXPECT_EQ(refusal(doc(R"({"a":)" + array(4097) + "}")), "State array exceeds limit");

  const auto object = [](int n) {
    std::string s = "{";
    // The keys are all different, so 257 members fail by their count and not as duplicates.
    for (int i = 0; i < n; ++i) s += fmt::format(R"({}"k{}":0)", i == 0 ? "" : ",", i);
    return s + "}";
  };
  EXPECT_EQ(refusal(doc(object(256))), "accepted");
  EXPECT_EQ(refusal(doc(object(257))), "Duplicate key or state object exceeds limit");
  EXPECT_EQ(refusal(doc(R"({"a":1,"a":2})")), "Duplicate key or state object exceeds limit");
  EXPECT_EQ(refusal(doc("{}", "window", "1.0")), "Non-integer or oversized JSON number; original protected");
  // This number is 2 to the power 64, one more than an unsigned 64-bit integer holds. The one
  // accepted below is the least signed 64-bit value.
  EXPECT_EQ(refusal(doc(R"({"a":18446744073709551616})")),
            "Non-integer or oversized JSON number; original protected");
  EXPECT_EQ(refusal(doc(R"({"a":-9223372036854775808})")), "accepted");
}

TEST(StateDocument, EnvelopeChecks) {
  EXPECT_EQ(refusal(doc("{}") + "\n \t\r"), "accepted");
  // Searching backwards from position 0 tests for a prefix, so the rest of the message is left
  // open.
  EXPECT_EQ(refusal(doc("{}") + "x").rfind("trailing characters", 0), 0U);
  EXPECT_EQ(refusal(doc("{}", "recents"), "settings"), "Invalid state store identifier");
  // A missing store, and a root that is no object, get the same message as a wrong store.
  EXPECT_EQ(refusal(R"({"schema_version":1,"data":{}})"), "Invalid state store identifier");
  EXPECT_EQ(refusal("[1]"), "Invalid state store identifier");
  EXPECT_EQ(refusal(doc("{}", "window", "0")), "Invalid state schema or payload");
  EXPECT_EQ(refusal(doc("{}", "window", "-1")), "Invalid state schema or payload");
  EXPECT_EQ(refusal(doc("[]")), "Invalid state schema or payload");
  EXPECT_EQ(refusal(R"({"store":"window","schema_version":1})"), "Invalid state schema or payload");
  EXPECT_EQ(refusal(R"({"store":"window","schema_version":"1","data":{}})"), "Invalid state schema or payload");
  EXPECT_FALSE(refusal("{").empty());

  // The payload 7 would be refused at the supported version, but a newer document is reported as
  // Newer without that check.
  auto newer = decode(doc("7", "settings", "2"), "settings", 1);
  ASSERT_TRUE(newer);
  EXPECT_EQ(std::get<Newer>(*newer).version, 2U);
  EXPECT_EQ(current(doc("7", "settings", "2"), "settings", 1).error(),
            "Newer settings schema 2; temporary session values only; original protected");
  auto older = decode(doc("{}", "settings", "1"), "settings", 3);
  ASSERT_TRUE(older);
  EXPECT_TRUE(std::holds_alternative<Older>(*older));
  EXPECT_EQ(current(doc("{}", "settings", "1"), "settings", 3).error(),
            "Older settings schema requires an explicit conversion");
}

TEST(StateDocument, EnvelopeWritesSortedCompactKeys) {
  EXPECT_EQ(compact(envelope("window", 1, Json::parse(R"({"size":[800,600],"fullscreen":false})"))),
            R"({"data":{"fullscreen":false,"size":[800,600]},"schema_version":1,"store":"window"})");
}

TEST(StateDocument, MergeKeepsOtherWritersChanges) {
  struct Case {
    const char* base;
    const char* edited;
    const char* target;
    const char* expected;
  };
  // In the first case only "a" was edited, so it becomes 2 while the other writer's "b" and "c"
  // stay. Objects merge member by member, but arrays are replaced whole, and so is a value that
  // was no object in the base. A key missing from the edited form is not removed from the target.
  const Case cases[] = {
      {R"({"a":1,"b":1})", R"({"a":2,"b":1})", R"({"a":1,"b":5,"c":7})", R"({"a":2,"b":5,"c":7})"},
      {R"({"o":{"x":1}})", R"({"o":{"x":2}})", R"({"o":{"x":1,"y":3}})", R"({"o":{"x":2,"y":3}})"},
      {R"({"a":1})", R"({"a":1})", R"({"a":9,"z":0})", R"({"a":9,"z":0})"},
      {R"({"a":1,"gone":1})", R"({"a":1})", R"({"gone":4})", R"({"gone":4})"},
      {R"({"l":[1,2]})", R"({"l":[1,3]})", R"({"l":[0,2,2]})", R"({"l":[1,3]})"},
      {R"({})", R"({"new":{"x":1}})", R"({"new":{"y":2}})", R"({"new":{"x":1}})"},
      {R"({"o":1})", R"({"o":{"x":1}})", R"({"o":{"y":2}})", R"({"o":{"x":1}})"},
      {"1", "1", "5", "5"},
      {"1", "2", "5", "2"},
  };
  for (const auto& c : cases) {
    Json target = Json::parse(c.target);
    merge_changes(Json::parse(c.base), Json::parse(c.edited), target);
    EXPECT_EQ(target, Json::parse(c.expected)) << c.base << " -> " << c.edited << " into " << c.target;
  }
}

}  // namespace
}  // namespace vornet::app::persistence
