/*
 * Checks that a source is recognised as a package by its bytes, that plain text and an empty
 * source give false and not an error, and that read failures and source changes come back as
 * issues.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "kit/bxpk_writer.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/project.hpp"

using namespace vornet::bimx;

TEST(BimxProject, RecognisesPackagesAndPassesReadFailures) {
  kit::bxpk::Writer w;
  w.add("a", kit::bxpk::text("aaaa"));
  const auto package = w.build();
  kit::MemSource project(package);
  EXPECT_EQ(exports::is_project(project), true);

  constexpr std::string_view note = "just some text, not a package at all\n";
  kit::MemSource text(std::vector<std::uint8_t>(note.begin(), note.end()));
  EXPECT_EQ(exports::is_project(text), false);
  kit::MemSource empty(std::vector<std::uint8_t>{});
  EXPECT_EQ(exports::is_project(empty), false);

  // Both sources below hold the same valid package, so the error stems from the source and not its
  // content.
  kit::MemSource failing(package);
  failing.fail_read_at(0);
  const auto r = exports::is_project(failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IssueKind::Io);
  kit::MemSource changing(package);
  changing.change_after_validations(0);
  const auto c = exports::is_project(changing);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, IssueKind::SourceChanged);
}
