#pragma once
// The localisation follows the application's two locale settings.
#include "vornet-app/settings.hpp"
#include "vornet-l10n/locale.hpp"

namespace vornet::ui::kit {

// The interface language and regional format the settings choose; "system"
// leaves each to the system's locales.
inline localization::locale::Preferences locale_preferences(const app::settings::Settings& settings) {
  return {settings.language.tag(), settings.format_locale.tag()};
}

}  // namespace vornet::ui::kit
