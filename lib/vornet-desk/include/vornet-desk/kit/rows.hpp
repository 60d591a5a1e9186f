#pragma once
// How texts name one content row: the browser's title for it, and the label
// used where a text names a single row.
#include <gui/context.hpp>

#include <cstdint>
#include <string>

#include "vornet-app/application.hpp"
#include "vornet-l10n/interface.hpp"

namespace vornet::ui::kit {

// What the texts read of a content row: its label and number, and as title
// the published name (browser metadata), else its file title, else its name.
localization::labels::Row labels_of(const app::application::Application& app, std::uint64_t row);

// The label of one row where a text names it (the toolbar's title, the
// export dialog, link targets): the row's own label, or where it has none
// (a BIMx sheet, a PDF page) the title the browser shows for it.
std::string row_label(gui::Context& ctx, const app::application::Application& app, std::uint64_t row);

}  // namespace vornet::ui::kit
