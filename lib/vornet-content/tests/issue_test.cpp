/*
 * Checks the conversion between a bimx issue and a content error in both directions. Kind and text
 * survive a round trip for the ten kinds in the table, while a member path is folded into the text
 * and a byte range is lost. Two error kinds have no issue kind of their own and arrive as
 * Unsupported.
 */
#include <gtest/gtest.h>

#include "vornet-content/issue.hpp"

using namespace vornet;
using content::Error;
using content::ErrorKind;

TEST(IssueConversion, IssueBecomesErrorOfTheSameKind) {
  const std::pair<bimx::IssueKind, ErrorKind> kinds[] = {
      {bimx::IssueKind::Cancelled, ErrorKind::Cancelled},       {bimx::IssueKind::Io, ErrorKind::Io},
      {bimx::IssueKind::SourceChanged, ErrorKind::SourceChanged}, {bimx::IssueKind::Missing, ErrorKind::Missing},
      {bimx::IssueKind::Ambiguous, ErrorKind::Ambiguous},       {bimx::IssueKind::Malformed, ErrorKind::Malformed},
      {bimx::IssueKind::Unsupported, ErrorKind::Unsupported},   {bimx::IssueKind::WorkLimit, ErrorKind::WorkLimit},
      {bimx::IssueKind::ResourceLimit, ErrorKind::ResourceLimit}, {bimx::IssueKind::Internal, ErrorKind::Internal},
  };
  for (const auto& [issue_kind, error_kind] : kinds) {
    const auto error = content::from_issue(bimx::error::make(issue_kind, "x"));
    EXPECT_EQ(error.kind, error_kind);
    EXPECT_EQ(error.detail, "x");
    // And back again.
    const auto issue = content::to_issue(error);
    EXPECT_EQ(issue.kind, issue_kind);
    EXPECT_EQ(issue.message, "x");
    EXPECT_TRUE(issue.path.empty());
    EXPECT_FALSE(issue.range.has_value());
  }
}

TEST(IssueConversion, MemberPathLeadsTheDetailAndTheRangeIsDropped) {
  auto issue = bimx::error::make(bimx::IssueKind::Malformed, "x");
  issue.path = {"a", "b"};
  issue.range = bimx::ByteRange{1, 2};
  // Once joined into the detail, the path is plain text, which is why the round trip above ends
  // with an empty path.
  EXPECT_EQ(content::from_issue(issue), Error(ErrorKind::Malformed, "a/b: x"));
  issue.path = {"only"};
  EXPECT_EQ(content::from_issue(issue).detail, "only: x");
}

TEST(IssueConversion, PdfKindsReachTheBimxReaderAsUnsupported) {
  for (const auto kind : {ErrorKind::PasswordRequired, ErrorKind::EngineUnavailable}) {
    const auto issue = content::to_issue(Error(kind, "needs a password"));
    // This direction loses the kind: turned back into an error, the issue would be Unsupported.
    EXPECT_EQ(issue.kind, bimx::IssueKind::Unsupported);
    EXPECT_EQ(issue.message, "needs a password");
  }
}
