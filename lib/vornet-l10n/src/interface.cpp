#include "vornet-l10n/interface.hpp"

namespace vornet::localization::widgets {

std::shared_ptr<const messages::Catalogs> installed(gui::Context& ctx) {
  // A copy of the reference: the text is resolved without touching the store again.
  const auto* stored = ctx.memory().get<std::shared_ptr<const messages::Catalogs>>(gui::Id::from(kInstalledKey));
  return stored ? *stored : nullptr;
}

std::shared_ptr<const Regional> regional(gui::Context& ctx) {
  auto catalogs = installed(ctx);
  return catalogs ? catalogs->regional() : nullptr;
}

std::string message(gui::Context& ctx, const msg::MessageId& id) {
  auto catalogs = installed(ctx);
  if (!catalogs) return std::string(messages::kUnavailable);
  return catalogs->text(id);
}

}  // namespace vornet::localization::widgets
