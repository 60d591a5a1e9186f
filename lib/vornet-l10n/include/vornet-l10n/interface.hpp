#pragma once
// The localisation as the interface sees it: the catalogs published into the
// toolkit's shared data, where any widget finds them from its own handle.
#include <gui/context.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "vornet-l10n/catalogs.hpp"
#include "vornet-l10n/message_id.hpp"
#include "vornet-l10n/regional.hpp"

namespace vornet::localization {

// Where the catalogs live in the toolkit's shared data.
inline constexpr std::string_view kInstalledKey = "localization";

namespace widgets {

// The catalogs installed in the toolkit context, or none.
std::shared_ptr<const messages::Catalogs> installed(gui::Context& ctx);
// The regional formats of the installed catalogs, or none.
std::shared_ptr<const Regional> regional(gui::Context& ctx);
// The text of a message through the installed catalogs; without catalogs the
// sentence asking for a restart. Never fails.
std::string message(gui::Context& ctx, const msg::MessageId& id);

}  // namespace widgets

}  // namespace vornet::localization
