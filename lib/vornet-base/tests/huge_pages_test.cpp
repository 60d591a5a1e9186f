#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/temp_env.hpp"
#include "vornet-base/huge_pages.hpp"

namespace {

// The second start adds the huge pages setting to the caller's own tunables,
// and leaves any caller that already decides it alone, whatever value it chose.
TEST(HugePages, TheSecondStartAddsTheSettingUnlessTheCallerDecidesIt) {
  using vornet::tunables_with_huge_pages;
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0",
       "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
      {"glibc.malloc.hugetlb", std::nullopt},
  };
  for (const auto& [caller, expected] : cases)
    EXPECT_EQ(tunables_with_huge_pages(caller), expected) << (caller ? caller : "(none)");

  using vornet::huge_pages_on_request;
  EXPECT_TRUE(huge_pages_on_request("always [madvise] never"));
  EXPECT_FALSE(huge_pages_on_request("[always] madvise never"));
  EXPECT_FALSE(huge_pages_on_request("always madvise [never]"));
  EXPECT_FALSE(huge_pages_on_request(""));
}

}  // namespace

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// In the second start the caller's environment comes back before anything
// else runs, so that the programs started from there get it unchanged; a
// caller that decides the setting itself starts nothing again.
TEST(HugePages, TheSecondStartPutsTheCallersTunablesBack) {
  struct Case {
    std::optional<std::string> carried;  // across the second start
    std::optional<std::string> tunables;  // as the second start found them
    std::optional<std::string> expected;  // the caller's, put back
  };
  const std::vector<Case> cases = {
      {"=glibc.malloc.arena_max=4", "glibc.malloc.arena_max=4:glibc.malloc.hugetlb=1", "glibc.malloc.arena_max=4"},
      {"", "glibc.malloc.hugetlb=1", std::nullopt},
      {"=", "glibc.malloc.hugetlb=1", ""},
      // Not a second start: the caller decided, so nothing changes.
      {std::nullopt, "glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.carried.value_or("(not carried)"));
    kit::ScopedEnv carried(vornet::kCallerTunablesVariable, c.carried);
    kit::ScopedEnv tunables(vornet::kTunablesVariable, c.tunables);
    char name[] = "huge-pages-test";
    char* argv[] = {name, nullptr};
    vornet::prefer_huge_pages(argv);
    EXPECT_EQ(env(vornet::kTunablesVariable), c.expected);
    EXPECT_EQ(env(vornet::kCallerTunablesVariable), std::nullopt);
  }
}

}  // namespace
