// Replies, error bodies and operation records as the viewer writes them and
// as the client reads them back.
#include <gtest/gtest.h>

#include <limits>

#include "vornet-control/reply.hpp"
#include "vornet-control/writer.hpp"

#include <cmath>

namespace vornet::control {
namespace reply_test {

using nlohmann::json;

// Checks the JSON that replies turn into and what the client's readers make of such JSON, accepted
// or refused. Written forms are compared as whole strings, so member order, number layout and
// explicit nulls are part of the contract, and refusals are compared by their exact message. Two
// tests hold compact() against the general dump of nlohmann::json byte for byte. The last test
// uses read_reply as the reference for read_envelope. The tests share no state and can run in any
// order.
TEST(Replies, WrittenWithMembersInNameOrder) {
  const auto body = ErrorBody::make(ErrorCode::Transport, "Invalid control request: x");
  // A failure writes result as null beside the error, and absent instance and revision as null
  // too. A successful reply, further down, has no error member at all.
  auto failure = Reply::failure(std::nullopt, std::nullopt, body);
  EXPECT_EQ(failure.to_value().dump(),
            R"({"api":1,"error":{"code":"transport","detail":"Invalid control request: x","hint":"Inspect state/capabilities; do not automatically replay mutations."},"instance":null,"result":null,"revision":null})");
  // with_reason leaves the const body as it was and returns another one; passing nullopt takes the
  // reason out again instead of writing null.
  auto reasoned = body.with_reason("busy.loading");
  EXPECT_EQ(reasoned.to_value()["reason"], "busy.loading");
  EXPECT_FALSE(reasoned.with_reason(std::nullopt).to_value().contains("reason"));

  Reply ok;
  ok.instance = "12-3";
  ok.revision = 4;
  ok.result = {{"status", "queued"}, {"operation", 9}};
  EXPECT_EQ(ok.to_value().dump(),
            R"({"api":1,"instance":"12-3","result":{"operation":9,"status":"queued"},"revision":4})");
  EXPECT_EQ(reply::error(ErrorCode::InvalidArguments, vornet::json::Error{vornet::json::ErrorKind::Syntax, "expected value", 3, 1, 3})
                .at("error")
                .at("detail"),
            "expected value at line 1 column 3");
  // Written as one line, numbers in the reader's layout.
  ok.result = {{"zoom", 1.0}, {"far", 1e16}, {"tiny", 1.5e-7}, {"ratio", 0.1f}, {"nan", std::nan("")}, {"text", "a\nb"}};
  // The general dump would print 1e+16 and 1.5e-07, so the exponents show that compact() has its
  // own number layout. 0.1f appears as 0.10000000149011612 because the tree holds it widened to
  // double, and NaN becomes null because JSON has no such number.
  EXPECT_EQ(compact(ok.to_value()),
            R"({"api":1,"instance":"12-3","result":{"far":1e16,"nan":null,"ratio":0.10000000149011612,"text":"a\nb","tiny":1.5e-7,"zoom":1.0},"revision":4})");
  EXPECT_EQ(text(ErrorCode::Rejected), "rejected");
  EXPECT_EQ(text(ErrorCode::StillUnavailable), "still_unavailable");
  EXPECT_EQ(text(ErrorCode::OperationTerminal), "operation_terminal");
  // A plain message works as well as a parse error. The result is just the error member, without
  // api or instance.
  EXPECT_EQ(reply::error(ErrorCode::UnknownTool, "no such tool").dump(),
            R"({"error":{"code":"unknown_tool","detail":"no such tool","hint":"Inspect state/capabilities; do not automatically replay mutations."}})");
}

TEST(Replies, CompactTextEscapesNamesAndTextsAsTheGeneralWriter) {
  // Plain printable text is copied as it is; anything else goes through the
  // general escaping, invalid UTF-8 replaced. Names and values alike.
  const std::string cases[] = {"",          "plain text", "a\"quote",      "back\\slash", "tab\there",
                               "nl\n",      "del\x7f",    "caf\xc3\xa9",   "bad\xff",     "ctl\x01",
                               "slash/ok", "~{}[]:,"};
  // Using the text as both name and value sends it through both escaping paths.
  for (const auto& t : cases) {
    const json member = {{t, t}};
    // The expected value is parsed back from the general dump, not taken from member: for
    // "bad\xff" the dump holds a replacement character, so member itself would not compare equal.
    // The replace handler is needed because the default one throws on invalid UTF-8.
    const json expected = json::parse(member.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(json::parse(compact(member)), expected) << t;
    EXPECT_EQ(compact(member), member.dump(-1, ' ', false, json::error_handler_t::replace)) << t;
  }
  // A reply moved out writes as the same reply copied.
  Reply r;
  r.instance = "7-1";
  r.revision = 2;
  r.result = {{"view", {{"zoom", 2.5}, {"fitted", false}}}, {"labels", {"a", "b"}}};
  // Taken before the move below, since r must not be relied on once its members may have been
  // moved out.
  const json copied = r.to_value();
  EXPECT_EQ(std::move(r).to_value(), copied);
  auto failed = Reply::failure(std::string("7-1"), 3, ErrorBody::make(ErrorCode::Busy, "later"));
  const json failed_copy = failed.to_value();
  EXPECT_EQ(std::move(failed).to_value(), failed_copy);
  EXPECT_TRUE(failed_copy.at("result").is_null());
}

// Tries 13 replacements at every position of 12 base texts, 2184 altered texts besides the bases,
// and expects the same bytes as the general writer each time.
TEST(Replies, CompactTextFindsWhatNeedsEscapingAtEveryPosition) {
  // Longer texts are checked several bytes at a time: each byte that needs
  // escaping or is not ASCII, and the plain bytes at the edges of the
  // printable range, in every position of texts that span several words,
  // beside neighbours that are themselves at an edge.
  const std::string odd[] = {std::string(1, '\0'), "\x01", "\x1f", "\"", "\\", "\x7f", "\x80", "\xc3\xa9", "\xff"};
  // Space and ~ are the first and last printable ASCII characters, and ! comes directly after the
  // space and directly before the quote, which does need escaping.
  const std::string plain[] = {" ", "~", "!", "}"};
  auto expect_general = [](const std::string& t) {
    const json member = {{t, t}};
    EXPECT_EQ(compact(member), member.dump(-1, ' ', false, json::error_handler_t::replace)) << json(t).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  // 8 and 16 are multiples of eight, while 9 leaves one byte over and 23 leaves seven, so tails
  // are covered too.
  for (std::size_t length : {8U, 9U, 16U, 23U}) {
    for (const auto& fill : {std::string("a"), std::string(" "), std::string("~")}) {
      std::string base;
      for (std::size_t k = 0; k < length; ++k) base += fill;
      expect_general(base);
      for (std::size_t at = 0; at < length; ++at) {
        // At the last position substr(at + 1) starts exactly at the end, which is allowed and
        // gives an empty text.
        for (const auto& c : odd) expect_general(base.substr(0, at) + c + base.substr(at + 1));
        for (const auto& c : plain) expect_general(base.substr(0, at) + c + base.substr(at + 1));
      }
    }
  }
}

TEST(Replies, OperationRecordsAndTheirLimits) {
  OperationRecord r;
  r.operation = 3;
  r.status = OperationStatus::Canceled;
  r.elapsed_ms = 12;
  // 18446744073709551615 is the largest value an unsigned 64-bit number holds, and it still has to
  // be written in full.
  r.settled_ms = Millis{std::numeric_limits<std::uint64_t>::max()};
  r.timing_origin = "request";
  auto v = r.to_value();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(),
            R"({"detail":null,"elapsed_ms":12,"generation":0,"operation":3,"presented_ms":null,"reason":null,"revision":0,"settled_ms":18446744073709551615,"status":"canceled","timing_origin":"request"})");
  EXPECT_EQ(read_operation_record(*v).value(), r);
  // One more has to be refused, not wrapped to 0, so Millis must be able to hold more than 64 bits
  // and to_value must check before narrowing.
  r.presented_ms = Millis{std::numeric_limits<std::uint64_t>::max()} + 1;
  EXPECT_EQ(r.to_value().error(), "number out of range");
}

TEST(Replies, ClientReadsTolerantly) {
  // An unknown member is skipped, a null error reads as no error, and an absent result or revision
  // reads as null or empty.
  auto extra = read_reply(json::parse(R"({"api":1,"instance":"i","future":{"x":1},"error":null})"));
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->error);
  EXPECT_TRUE(extra->result.is_null());
  EXPECT_FALSE(extra->revision);
  auto failed = read_reply(json::parse(R"({"api":1,"error":{"code":"busy","detail":"d","more":1}})"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error->code, "busy");
  EXPECT_FALSE(failed->error->hint);

  // Each input breaks one rule, and the message names the offending value, field or length. In an
  // array the members go by position: [1] is too short and six elements are too many.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"instance":"i"})", "missing field `api`"},
      {R"(5)", "invalid type: integer `5`, expected struct Reply"},
      {R"([1])", "invalid length 1, expected struct Reply with 5 elements"},
      {R"([1,null,null,null,null,5])", "invalid length 6, expected fewer elements in array"},
      {R"({"api":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"api":1,"error":{"code":5,"detail":"d"}})", "invalid type: integer `5`, expected a string"},
      {R"({"api":1,"error":{"code":"busy"}})", "missing field `detail`"},
  };
  for (const auto& [text, message] : refusals) {
    auto r = read_reply(json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // Two elements are enough: instance has to be present, even as null, while the three positions
  // after it may be missing.
  auto positional = read_reply(json::parse(R"([1,null])"));
  ASSERT_TRUE(positional);
  EXPECT_FALSE(positional->instance);

  // In the named form generation falls back to 0 and timing_origin to an empty text, but status
  // has no default, as the refusal below shows.
  auto record = read_operation_record(json::parse(R"({"operation":5,"status":"settled","detail":"x"})"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->generation, 0u);
  EXPECT_EQ(record->timing_origin, "");
  EXPECT_EQ(record->detail, "x");
  EXPECT_EQ(read_operation_record(json::parse(R"([1,"queued",0,0,0,null,null,null])")).error(),
            "invalid length 8, expected struct OperationRecord with 10 elements");
  EXPECT_EQ(read_operation_record(json::parse(R"({"operation":5})")).error(), "missing field `status`");
  EXPECT_EQ(read_error_body(json::parse(R"(["busy"])")).error(),
            "invalid length 1, expected struct ErrorBody with 4 elements");

  // A status may be a plain text or an object with a single key and a null value. The names are
  // case-sensitive, so "Settled" is unknown.
  EXPECT_EQ(read_operation_status(json("settled")).value(), OperationStatus::Settled);
  EXPECT_EQ(read_operation_status(json::parse(R"({"failed":null})")).value(), OperationStatus::Failed);
  EXPECT_EQ(read_operation_status(json("Settled")).error(),
            "unknown variant `Settled`, expected one of `queued`, `presented`, `settled`, `superseded`, `failed`, "
            "`canceled`");
  EXPECT_EQ(read_operation_status(json::parse(R"({"failed":null,"settled":null})")).error(),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_operation_status(json(5)).error(), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(text(OperationStatus::Canceled), "canceled");

  EXPECT_EQ(until_from_str("settled").value(), Until::Settled);
  EXPECT_EQ(until_from_str("presented").value(), Until::Presented);
  // The text must match exactly: neither surrounding space nor capitals are forgiven.
  EXPECT_EQ(until_from_str(" settled").error(), "--until must be presented or settled");
  EXPECT_EQ(until_from_str("Settled").error(), "--until must be presented or settled");
}

// A lookup that finds nothing yields null, whether a member is missing, an index is past the end
// or the pointer is malformed for want of a leading slash. The empty pointer names the whole
// value.
TEST(Replies, FieldsByPointer) {
  const json r = json::parse(R"({"api":1,"result":{"state":{"view":[1,2]}}})");
  EXPECT_EQ(reply::field(r, "/result/state/view/1"), 2);
  EXPECT_EQ(reply::field(r, ""), r);
  EXPECT_TRUE(reply::field(r, "/result/missing").is_null());
  EXPECT_TRUE(reply::field(json::object(), "/api").is_null());
  EXPECT_TRUE(reply::field(r, "no-slash").is_null());
  EXPECT_TRUE(reply::field(r, "/result/state/view/9").is_null());
}

// The envelope reader accepts and refuses exactly what the whole reader does,
// reads the same fixed members, and leaves the result out.
TEST(ReplyEnvelope, AgreesWithTheWholeReaderOnEveryEnvelope) {
  // No outcome is stated per case; the two readers only have to agree. The cases cover a missing
  // api, wrong types, a negative revision, the positional form and a value that is no envelope.
  const json cases[] = {
      {{"api", 1}, {"instance", "1-2"}, {"revision", 3}, {"result", {{"big", json::array({1, 2, 3})}}}},
      {{"api", 1}, {"instance", nullptr}, {"revision", nullptr}, {"result", nullptr},
       {"error", {{"code", "rejected"}, {"detail", "no"}, {"hint", "h"}, {"reason", "frame.home"}}}},
      {{"api", 2}, {"instance", "x"}},
      {{"api", 1}, {"extra", true}, {"result", "text"}},
      {{"instance", "no api"}},
      {{"api", "1"}},
      {{"api", 1}, {"instance", 7}},
      {{"api", 1}, {"revision", -1}},
      {{"api", 1}, {"error", "not a body"}},
      json::array({1, "1-2", 3, nullptr, nullptr}),
      "not an object",
  };
  for (const auto& v : cases) {
    auto whole = read_reply(v);
    auto head = read_envelope(v);
    ASSERT_EQ(whole.has_value(), head.has_value()) << v;
    if (!whole) {
      EXPECT_EQ(whole.error(), head.error()) << v;
      // Both readers refused with the same message, so there is no value to compare.
      continue;
    }
    EXPECT_EQ(head->api, whole->api) << v;
    EXPECT_EQ(head->instance, whole->instance) << v;
    EXPECT_EQ(head->revision, whole->revision) << v;
    EXPECT_EQ(head->error.has_value(), whole->error.has_value()) << v;
    if (head->error) {
      EXPECT_EQ(head->error->to_value(), whole->error->to_value()) << v;
    }
    // Holds even where the whole reader returns a result, such as the object with "big" or the
    // text "text".
    EXPECT_TRUE(head->result.is_null()) << v;
  }
}

}  // namespace
}  // namespace vornet::control
