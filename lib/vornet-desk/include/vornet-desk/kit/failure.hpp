#pragma once
// Showing an application failure: its localised explanation, a one-string
// summary, a collapsed "Details" disclosure with the technical cause, and the
// weak label of one cause line.
#include <gui/ui.hpp>

#include <string>
#include <string_view>

#include "vornet-app/failure.hpp"
#include "vornet-l10n/catalogs.hpp"

namespace vornet::ui::failure {

// The localised explanation of a failure: its reason, preceded by its subject
// when it has one. The technical cause is not part of it.
std::string explain(const localization::messages::Catalogs& catalogs, const app::Failure& failure);
// The same through the catalogs installed in the toolkit context; without
// catalogs the sentence asking for a restart.
std::string text(gui::Context& ctx, const app::Failure& failure);

// The localised explanation; with a cause, a line break, "Details: " and the cause.
std::string summary(gui::Context& ctx, const app::Failure& failure);
// The "failure-details" disclosure, closed by default, showing `detail`.
void details(gui::Ui& ui, std::string_view detail);
// `text` as a wrapping label in the weak text colour.
gui::Response cause_label(gui::Ui& ui, std::string_view text);

}  // namespace vornet::ui::failure
