/*
 * Shows one selected element of the model by spawning extra copies of its pieces as surfaces of
 * their own. sync compares the complete upload and the requested element with what the current
 * copies were made for, removes them on a difference, and then publishes new ones piece by piece.
 * A cursor in the shared selection lets a later call continue where the publisher or the budget
 * stopped an earlier one.
 */
#include "highlight.hpp"

#include "upload.hpp"
#include "vornet-base/log.hpp"

namespace vornet::render::model::regional_highlight {

namespace {

// The plan of a complete upload: every group uploaded and acknowledged.
std::shared_ptr<const Plan> current_plan(const MainState& main, const ModelBridge& bridge) {
  const Upload& u = main.upload;
  if (!u.plan || !u.scene || u.failed == bridge.presentation.generation || !u.appearance_ready) return nullptr;
  if (u.next != u.plan->groups.size() || !u.receipts.empty()) return nullptr;
  return u.plan;
}

// Compares ownership and not addresses, so a new plan placed where an old one lay is not taken for
// it.
bool same_plan(const HighlightSelection& selection, const std::shared_ptr<const Plan>& plan) {
  if (!plan) return !selection.has_plan;
  return selection.has_plan && !selection.plan.owner_before(plan) && !plan.owner_before(selection.plan);
}

// The new plan and element are recorded even when a mesh cannot be removed, so the next sync
// builds copies instead of repeating the reset. The first failure is reported after the remaining
// copies are gone.
Outcome<void> reset(MainState& main, const std::shared_ptr<const Plan>& plan,
                    const std::optional<vornet::model::ModelId>& element) {
  HighlightSelection& selection = main.highlight;
  auto copies = std::exchange(selection.copies, {});
  std::optional<Text> failure;
  for (auto [entity, mesh] : copies) {
    main.surfaces.despawn(entity);
    if (auto r = main.publisher->remove(mesh, main.mesh_assets); !r && !failure) failure = r.error();
  }
  selection.plan = plan;
  selection.has_plan = plan != nullptr;
  selection.element = element;
  selection.cursor = 0;
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace

Outcome<void> sync(MainState& main, const ModelBridge& bridge, const GpuCompletion& clock) {
  HighlightSelection& selection = main.highlight;
  auto plan = current_plan(main, bridge);
  const auto& requested = bridge.presentation.highlighted;
  bool fresh = true;
  if (same_plan(selection, plan)) {
    if (requested && selection.element == requested) {
      if (!plan || selection.cursor == kFinished) return {};
      fresh = false;
    } else if (!requested && !selection.element) {
      return {};
    }
  }
  if (fresh) {
    if (auto r = reset(main, plan, requested); !r) return r;
    if (!plan || !requested) return {};
  }
  // Collected anew on each call. The cursor stays valid because the same plan and element give the
  // same pieces in the same order.
  std::vector<const SceneMesh*> pieces;
  for (const SceneMesh* m : plan->merged_sources())
    if (m->ids[1] == *requested) pieces.push_back(m);
  std::uint64_t entities = main.surfaces.with_mesh();
  // A refusal while publications are pending is a capacity shortage: retry later.
  auto give_up = [&](const Text& error) -> Outcome<void> {
    if (main.publisher->pending() > 0) return {};
    log_event(LogLevel::Warn, "Could not display regional model highlight", {{"error", error}});
    selection.cursor = kFinished;
    return {};
  };
  for (std::uint64_t i = selection.cursor;; ++i) {
    if (!main.publisher->ready()) return {};
    if (i >= pieces.size()) {
      selection.cursor = kFinished;
      return {};
    }
    const SceneMesh& piece = *pieces[i];
    auto material = surface_material(main.upload.appearance, piece);
    if (!material) return {};
    // Instance room is reserved before the mesh is published and committed after it, so a refusal
    // here leaves no mesh behind; a failed commit has to remove the mesh itself.
    auto admission = main.instances.prepare_count(entities + 1, bridge.budget, clock);
    if (!admission) return give_up(admission.error());
    auto published = publish_mesh(main, bridge.budget, *piece.geometry, layout_of(*piece.geometry));
    if (!published) return give_up(published.error());
    if (auto c = main.instances.commit(std::move(*admission), clock); !c) {
      (void)main.publisher->remove(*published, main.mesh_assets);
      return c;
    }
    ++entities;
    Surface s;
    s.name = "Regional model highlight";
    s.mesh = *published;
    s.material = *material;
    s.transform = piece.placement;
    s.layers = kLayerModel;
    s.shadow_caster = false;
    s.regional_highlight = *requested;
    s.region = surface_region(main.upload.appearance, piece);
    s.pending = s.region.has_value();
    selection.copies.emplace_back(main.surfaces.spawn(std::move(s)), *published);
    // Moves on only once the copy is recorded, so an interrupted run neither repeats a piece nor
    // skips one.
    selection.cursor = i + 1;
  }
}

}  // namespace vornet::render::model::regional_highlight
