/*
 * Checks how an issue takes on a path, how it is rendered as text, and how a cancel callback is
 * turned into an issue. Each test builds its own values and shares nothing with the others.
 */
#include <gtest/gtest.h>

#include "vornet-bimx/issue.hpp"

using namespace vornet::bimx;

TEST(Issue, AtKeepsTheInnermostPath) {
  Issue i = error::make(IssueKind::Malformed, "bad");
  // An empty path leaves the issue open, so the next call can still set one. Once set, later paths
  // are ignored.
  i = error::at(i, {});
  EXPECT_TRUE(i.path.empty());
  i = error::at(i, {"outer.bxp", "inner.xml"});
  EXPECT_EQ(i.path, (Path{"outer.bxp", "inner.xml"}));
  i = error::at(i, {"other"});
  EXPECT_EQ(i.path, (Path{"outer.bxp", "inner.xml"}));
}

TEST(Issue, Display) {
  Issue plain = error::make(IssueKind::Malformed, "truncated BXPK trailer");
  EXPECT_EQ(to_string(plain), "Malformed at [] None: truncated BXPK trailer");
  Issue full = error::make(IssueKind::ResourceLimit, "too big");
  // Quotes and backslashes in path parts must come out escaped.
  full.path = {"a\"b", "c\\d"};
  full.range = ByteRange{3, 17};
  EXPECT_EQ(to_string(full), "ResourceLimit at [\"a\\\"b\", \"c\\\\d\"] Some(3..17): too big");
  EXPECT_STREQ(kind_name(IssueKind::SourceChanged), "SourceChanged");
  EXPECT_STREQ(kind_name(IssueKind::WorkLimit), "WorkLimit");
}

TEST(Issue, CheckCancelledPollsOnce) {
  int polls = 0;
  auto no = operation::check_cancelled([&] { ++polls; return false; }, "Model loading canceled");
  EXPECT_TRUE(no);
  EXPECT_EQ(polls, 1);
  auto yes = operation::check_cancelled([&] { ++polls; return true; }, "Model loading canceled");
  ASSERT_FALSE(yes);
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(yes.error().kind, IssueKind::Cancelled);
  EXPECT_EQ(yes.error().message, "Model loading canceled");
  EXPECT_TRUE(yes.error().path.empty());
  EXPECT_FALSE(yes.error().range);
  // An empty callback counts as not cancelled instead of being called.
  EXPECT_TRUE(operation::check_cancelled({}, "x"));
}
