/*
 * Merges sets of hidden ids slot by slot and answers whether one id is hidden.
 */
#include "vornet-model/visibility.hpp"

namespace vornet::model {

void HiddenEntities::apply(const HiddenEntities& other) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // An empty set is still a present one, so it replaces the current set and unhides everything
    // in that slot.
    if (other.slots[i]) slots[i] = other.slots[i];
  }
}

bool HiddenEntities::contains(std::size_t kind, std::int64_t id) const {
  if (kind >= slots.size() || !slots[kind]) return false;
  return slots[kind]->contains(id);
}

}  // namespace vornet::model
