#pragma once
// Which model entities are hidden: visibility groups as readers publish them,
// and the two shared sets of hidden entity ids the view applies.
#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace vornet::model {

// One group of the model's visibility groups; ordered so that it can key maps.
struct VisibilityGroup {
  std::vector<std::uint32_t> tags;
  // (kind, entity id); the kind selects the slot of HiddenEntities it hides in.
  std::vector<std::pair<std::uint8_t, std::int64_t>> elements;

  friend auto operator<=>(const VisibilityGroup&, const VisibilityGroup&) = default;
};

struct HiddenEntities {
  using Set = std::set<std::int64_t>;
  // Indexed by the kind of visibility group; an absent set hides nothing.
  // The sets are immutable and shared, so applying a change swaps pointers.
  std::array<std::shared_ptr<const Set>, 2> slots;

  // Takes each slot that `other` has, keeping the current set elsewhere.
  void apply(const HiddenEntities& other);
  // False for an absent set or a kind other than 0 and 1.
  [[nodiscard]] bool contains(std::size_t kind, std::int64_t id) const;
};

}  // namespace vornet::model
