#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/temp_env.hpp"
#include "vornet-base/own_environment.hpp"

namespace {

std::vector<std::string> entries(const std::vector<char*>& environment) {
  std::vector<std::string> out;
  EXPECT_FALSE(environment.empty());
  EXPECT_EQ(environment.back(), nullptr);
  for (char* e : environment)
    if (e != nullptr) out.emplace_back(e);
  return out;
}

// A started program gets the caller's variables: those the process set for
// itself, named in the marker, are left out with the marker; a variable
// whose name only begins like one of them stays.
TEST(OwnEnvironment, ProgramsStartedGetTheCallersVariablesOnly) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> passed;
  };
  const std::vector<Case> cases = {
      {{"HOME=/h", "PATH=/bin"}, {"HOME=/h", "PATH=/bin"}},
      {{"HOME=/h", "XCOMPOSECACHE=/c", "VORNET_OWN_ENVIRONMENT=XCOMPOSECACHE"}, {"HOME=/h"}},
      {{"VORNET_OWN_ENVIRONMENT=XCOMPOSECACHE:DBUS_SESSION_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "XCOMPOSECACHEX=/keep", "XCOMPOSECACHE=/c", "LANG=C"},
       {"XCOMPOSECACHEX=/keep", "LANG=C"}},
      // An empty marker names nothing; the marker itself never passes.
      {{"VORNET_OWN_ENVIRONMENT=", "DISPLAY=:1"}, {"DISPLAY=:1"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage = c.given;
    std::vector<char*> environment;
    for (auto& s : storage) environment.push_back(s.data());
    environment.push_back(nullptr);
    EXPECT_EQ(entries(vornet::child_environment(environment.data())), c.passed)
        << (c.given.empty() ? std::string("(empty)") : c.given.front());
  }
}

// The caller's own value stands and is passed on; one the process sets is
// kept from the programs it starts.
TEST(OwnEnvironment, TheCallersValueStandsAndOnlyOwnSettingsAreKeptBack) {
  kit::ScopedEnv marker(vornet::kOwnEnvironmentVariable, std::nullopt);
  kit::ScopedEnv callers("VORNET_TEST_CALLERS", "theirs");
  kit::ScopedEnv own("VORNET_TEST_OWN", std::nullopt);
  EXPECT_FALSE(vornet::set_own_environment("VORNET_TEST_CALLERS", "ours"));
  EXPECT_STREQ(std::getenv("VORNET_TEST_CALLERS"), "theirs");
  EXPECT_TRUE(vornet::set_own_environment("VORNET_TEST_OWN", "ours"));
  EXPECT_STREQ(std::getenv("VORNET_TEST_OWN"), "ours");
  EXPECT_FALSE(vornet::set_own_environment("BAD=NAME", "x"));
  const auto passed = entries(vornet::child_environment());
  auto has = [&](const std::string& entry) { return std::find(passed.begin(), passed.end(), entry) != passed.end(); };
  EXPECT_TRUE(has("VORNET_TEST_CALLERS=theirs"));
  EXPECT_FALSE(has("VORNET_TEST_OWN=ours"));
  for (const auto& e : passed) EXPECT_NE(e.rfind(vornet::kOwnEnvironmentVariable, 0), 0u) << e;
}

}  // namespace
