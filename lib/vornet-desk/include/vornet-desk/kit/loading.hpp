#pragma once
// What an opening names in the texts that announce it (status line, loading panel).
#include <string>

#include "vornet-app/status.hpp"
#include "vornet-l10n/interface.hpp"

namespace vornet::ui::kit {

localization::LoadingTarget loading_target(const app::status::Opening& opening, const std::string& project);

}  // namespace vornet::ui::kit
