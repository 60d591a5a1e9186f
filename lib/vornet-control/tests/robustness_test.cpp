// Malformed, mutated and oversized requests: each ends in a positioned
// refusal or a request that survives writing and reading again; none crashes
// or takes long. Seeded, so every run sees the same inputs.
#include <gtest/gtest.h>

#include <random>

#include "kit/command_samples.hpp"
#include "vornet-control/request.hpp"

namespace vornet::control {
namespace {

// Feeds read_request damaged, deeply nested and very long lines. The helper check() judges the
// mutated ones: a refusal must carry a message and a line number of at least 1, and an accepted
// request must come back equal after write_compact and a second read. The size test states its
// outcomes directly, because there it matters which refusal is given.
void check(const std::string& line) {
  auto r = read_request(line);
  if (!r) {
    EXPECT_FALSE(r.error().message.empty()) << line;
    EXPECT_GE(r.error().line, 1u) << line << " -> " << r.error().text();
    return;
  }
  std::string again;
  write_compact(again, *r);
  auto back = read_request(again);
  ASSERT_TRUE(back) << line << " -> " << again << " -> " << back.error().text();
  EXPECT_EQ(*back, *r) << line;
}

TEST(Robustness, MutatedRequests) {
  // All random choices come from this one generator, so adding or reordering a pick() call changes
  // every later input.
  std::mt19937 rng(20261216);
  const std::string alphabet = "{}[]\",:0123456789-.eE+ntrufalsx\\ \n\x01\xff";
  // n must be at least 1, as 0 - 1 would wrap to the largest size. The edit loop stops on an empty
  // line, and line.size() - at is at least 1 because at lies inside the line.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (auto command : samples::commands) {
    const std::string base = R"({"api":1,"instance":"1-2","revision":3,"command":)" + std::string(command) +
                             R"(,"agent":{"name":"a","session":"s"}})";
    check(base);
    for (int k = 0; k < 300; ++k) {
      std::string line = base;
      const int edits = 1 + static_cast<int>(pick(3));
      for (int e = 0; e < edits && !line.empty(); ++e) {
        const std::size_t at = pick(line.size());
        switch (pick(5)) {
          case 0: line[at] = alphabet[pick(alphabet.size())]; break;
          case 1: line.insert(at, 1, alphabet[pick(alphabet.size())]); break;
          case 2: line.erase(at, 1 + pick(4)); break;
          // Repeats a slice of 1 up to all the remaining characters; substr copies it before the
          // insertion moves the text.
          case 3: line.insert(at, line.substr(at, pick(line.size() - at) + 1)); break;
          // Cuts the line off at the position. At 0 it becomes empty, which ends the edits and
          // hands check() an empty line.
          default: line.resize(at); break;
        }
      }
      check(line);
    }
  }
}

TEST(Robustness, OversizedAndDeepInputs) {
  const std::string head = R"({"api":1,"command":{"op":"state","x":)";
  for (const std::string& filler : {std::string(1 << 18, '['),
                                    [] {
                                      std::string s;
                                      for (int k = 0; k < 50000; ++k) s += R"({"":)";
                                      return s;
                                    }(),
                                    [] {
                                      std::string s;
                                      for (int k = 0; k < 50000; ++k) s += R"({"a":[)";
                                      return s;
                                    }()}) {
    // The nesting is left unclosed, so the depth limit must be reported before the missing end is
    // noticed.
    auto r = read_request(head + filler);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("recursion limit exceeded"), std::string::npos) << r.error().text();
  }
  // Long but flat values read in one pass.
  std::string regions;
  for (int k = 0; k < 20000; ++k) regions += (k ? "," : "") + std::to_string(k);
  auto wide = read_request(R"({"api":1,"command":{"op":"activate_sheet_link","session":1,"occurrence":0,"regions":[)" +
                           regions + "]}}");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->command.get<std::vector<std::uint64_t>>("regions")->size(), 20000u);
  std::string members;
  for (int k = 0; k < 10000; ++k) members += R"(,"k)" + std::to_string(k) + R"(":[1,{"a":null}])";
  auto many = read_request(R"({"api":1,"command":{"op":"render_options")" + members + "}}");
  ASSERT_FALSE(many);
  // Out of 10000 unknown members the refusal names the first one.
  EXPECT_EQ(many.error().message, "unknown field `k0`");
  auto path = read_request(R"({"api":1,"command":{"op":"open","path":")" + std::string(1 << 18, 'p') + "\"}}");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->command.get<std::string>("path")->size(), 1u << 18);
  // Value trees built in memory are bounded the same way.
  nlohmann::json deep = nlohmann::json::array();
  // Each pass wraps the previous value in one more array, giving 2000 further levels.
  for (int k = 0; k < 2000; ++k) deep = nlohmann::json::array({std::move(deep)});
  auto tree = read_command(nlohmann::json{{"op", "state"}, {"x", deep}});
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "recursion limit exceeded");
}

}  // namespace
}  // namespace vornet::control
