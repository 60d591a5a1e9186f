// Automatic quality: while the 3D quality is automatic, the graphics values
// follow the adapter's preset in memory (applied, not saved).
#include <vornet-desk/model/parts.hpp>
#include <vornet-desk/settings/parts.hpp>

namespace vornet::ui::model {

void sync_automatic_quality(DeskFrame& desk) {
  const auto& current = desk.app.state().settings;
  if (!current.automatic_quality) return;
  auto copy = settings::with_preset(current, app::settings::QualityPreset::Automatic, settings::adapter_preset(desk.services));
  if (!(copy == current)) desk.dispatch(app::application::command::ApplySettings{std::move(copy)});
}

}  // namespace vornet::ui::model
