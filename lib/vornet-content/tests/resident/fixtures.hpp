#pragma once
// Sessions over kit books and samples, budgets whose counters tests compare,
// and cancellation predicates that stop at a chosen poll.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "../memory_source.hpp"
#include "vornet-content/session.hpp"

namespace resident_test {

using namespace vornet::content;

// Everything a budget counts, for before/after comparisons.
struct Counters {
  std::uint64_t host = 0, device = 0;
  std::array<Bytes, kPhaseCount> phases{};
  std::array<Bytes, kResourceClassCount> classes{};
  friend bool operator==(const Counters&, const Counters&) = default;
};

inline Counters counters(PreparationBudget& budget) {
  auto u = budget.usage();
  EXPECT_TRUE(u.has_value());
  if (!u) return {};
  return {u->host_used, u->device_used, u->phases, u->classes};
}

inline bool all_zero(const Counters& c) { return c == Counters{}; }

inline ContentSession open(std::vector<std::uint8_t> bytes, std::shared_ptr<PreparationBudget> budget) {
  auto session = ContentSession::open_with(content_test::memory(std::move(bytes)), 0, nullptr);
  EXPECT_TRUE(session.has_value()) << (session ? "" : session.error().display());
  return std::move(*session).with_preparation_budget(std::move(budget));
}

inline textures::ModelTextureCapabilities bc7() {
  textures::ModelTextureCapabilities caps;
  caps.encoded = vornet::image::Format::Bc7;
  return caps;
}

// Counts polls; answers true from poll `stop_at` on (never with the default).
struct CountingCancel {
  std::shared_ptr<std::atomic<std::uint64_t>> polls = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t stop_at = UINT64_MAX;
  vornet::CancelCheck check() const {
    auto p = polls;
    auto at = stop_at;
    return vornet::CancelCheck([p, at] { return p->fetch_add(1) >= at; });
  }
};

}  // namespace resident_test
