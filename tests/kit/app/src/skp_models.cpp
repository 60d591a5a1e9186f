// The SketchUp stand-in of the resident model reader.
#include "kit/app/skp_models.hpp"

#include <atomic>

#include "vornet-skp/build/geometry.hpp"

namespace app_test {

reader::ModelSource skp_models(std::shared_ptr<std::vector<std::uint8_t>> bytes, bool organized) {
  auto budget = content::PreparationBudget::create();
  return [bytes, budget, organized](content::ContentSession&, std::uint64_t,
                                    const std::atomic<bool>&,
                                    const reader::ModelProgress&) -> std::expected<view::ResidentModel, Failure> {
    const vornet_skp::source::BytesSource source{vornet_skp::ByteBuf(bytes->begin(), bytes->end())};
    auto built = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), {});
    if (!built) return std::unexpected(Failure(FailureCode::ContentDamaged).with_cause(built.error().message));
    auto held = budget->reserve(1);
    if (!held) return std::unexpected(Failure::from(held.error()));
    view::ResidentModel resident{std::move(built->geometry), std::move(*held), {}};
    if (!organized) return resident;
    const auto& organization = built->organization;
    for (std::uint32_t i = 0; i < organization.tags.size(); ++i) {
      resident.tags.names.push_back(organization.tags[i].name);
      if (organization.tags[i].hidden) resident.tags.published_hidden_tags.insert(i);
    }
    resident.tags.groups = organization.visibility_groups;
    resident.tags.published_hidden = organization.hidden;
    for (const auto& scene : organization.scenes) {
      view::SavedView view;
      view.name = scene.name;
      if (scene.camera) view.home = *scene.camera;
      for (const auto tag : scene.hidden_tags) view.hidden_tags.push_back(static_cast<std::uint32_t>(tag));
      view.hidden_change = scene.hidden_entities;
      view.shadow_time = scene.shadow_time;
      resident.saved_views.push_back(std::move(view));
    }
    if (!built->location.empty()) resident.location = built->location;
    resident.sky_visibility = false;
    return resident;
  };
}

}  // namespace app_test
