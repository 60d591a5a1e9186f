#pragma once
// Regional highlight: a merged batch cannot show one of its elements
// highlighted, so the highlighted element's pieces inside regional batches are
// uploaded again as surfaces of their own, paced by the mesh publisher.
#include "state.hpp"

namespace vornet::render::model::regional_highlight {

inline constexpr std::uint64_t kFinished = UINT64_MAX;

// One frame: follows the bridge's highlighted element and the current plan.
// Errors are removal and instance-commit refusals; everything else either
// waits for capacity or gives up on the element with a warning.
Outcome<void> sync(MainState& main, const ModelBridge& bridge, const GpuCompletion& clock);

}  // namespace vornet::render::model::regional_highlight
