/*
 * Checks how a Failure is put together and read back: its dotted code, an optional subject and
 * cause, and the text joining them. The builder calls chain, each returning a failure that carries
 * the earlier parts along. Content errors enter through a conversion that picks the code from the
 * error's kind and keeps its display text as the cause.
 */
#include <gtest/gtest.h>

#include "vornet-app/failure.hpp"

namespace vornet::app {
namespace {

// An absent part leaves no separator behind, so a cause without a subject follows the code
// directly.
TEST(Failure, TextJoinsCodeSubjectAndCause) {
  EXPECT_EQ(Failure(FailureCode::StateWrite).text(), "state.write");
  EXPECT_EQ(Failure(FailureCode::SourceUnavailable).with_subject("plan.bimx").text(), "source.unavailable: plan.bimx");
  EXPECT_EQ(Failure(FailureCode::StateNewer).with_cause("schema 2").text(), "state.newer: schema 2");
  EXPECT_EQ(Failure(FailureCode::SourceChanged).with_subject("a").with_cause("b").text(), "source.changed: a: b");
  EXPECT_EQ(Failure::destination_extension("pdf").code(), "export.destination.extension");
  EXPECT_EQ(*Failure::destination_extension("pdf").detail(), "pdf");
  EXPECT_EQ(code_text(FailureCode::Internal), "internal");
  EXPECT_EQ(code_text(FailureCode::CacheUnavailable), "cache.unavailable");
}

TEST(Failure, CauseIsBoundedAtACharacterBoundary) {
  const std::string exact(2048, 'a');
  EXPECT_EQ(*Failure(FailureCode::Internal).with_cause(exact).cause(), exact);

  const std::string over(2049, 'a');
  const auto cut = *Failure(FailureCode::Internal).with_cause(over).cause();
  // The limit covers the kept text only: 2048 bytes plus the three-byte ellipsis make 2051.
  EXPECT_EQ(cut.size(), 2051U);
  EXPECT_EQ(cut, std::string(2048, 'a') + "\xE2\x80\xA6");

  // Bytes 2047 and 2048 are one two-byte character: cut before it.
  std::string split(2047, 'a');
  // A plain cut at 2048 bytes would keep the first half of this character and leave invalid UTF-8,
  // so only 2047 bytes survive.
  split += "\xC3\xA9";
  ASSERT_EQ(split.size(), 2049U);
  EXPECT_EQ(*Failure(FailureCode::Internal).with_cause(split).cause(), std::string(2047, 'a') + "\xE2\x80\xA6");
}

TEST(Failure, BuildersReplaceEarlierValues) {
  // An empty cause removes the earlier one instead of storing an empty string.
  auto f = Failure(FailureCode::StateWrite).with_cause("disk full").with_cause("");
  EXPECT_FALSE(f.cause().has_value());
  f = std::move(f).with_subject("one").with_subject("two");
  EXPECT_EQ(f.text(), "state.write: two");
  const auto inner = Failure(FailureCode::SourceChanged).with_subject("x.skp").with_cause("reopen");
  // A failure given as a cause is flattened to its full text.
  EXPECT_EQ(Failure(FailureCode::ViewerFailed).with_cause(inner).text(),
            "viewer.failed: source.changed: x.skp: reopen");
}

TEST(Failure, FromContentErrorFollowsKind) {
  using K = content::ErrorKind;
  // Missing, Ambiguous and Malformed share one code, so the code alone cannot be turned back into
  // a kind.
  const std::pair<K, std::string_view> table[] = {
      {K::Cancelled, "cancelled"},          {K::Io, "source.unavailable"},
      {K::SourceChanged, "source.changed"}, {K::Missing, "content.damaged"},
      {K::Ambiguous, "content.damaged"},    {K::Malformed, "content.damaged"},
      {K::Unsupported, "content.unsupported"}, {K::WorkLimit, "limit.too_large"},
      {K::ResourceLimit, "limit.resource"}, {K::PasswordRequired, "content.password_required"},
      {K::EngineUnavailable, "content.reader_unavailable"}, {K::Internal, "internal"},
  };
  for (const auto& [kind, code] : table) {
    const content::Error error(kind, "detail");
    const auto f = Failure::from(error);
    EXPECT_EQ(f.code(), code);
    EXPECT_EQ(*f.cause(), error.display());
    EXPECT_FALSE(f.subject().has_value());
  }
}

}  // namespace
}  // namespace vornet::app
