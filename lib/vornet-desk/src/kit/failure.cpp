/*
 * Turns a failure into translated text and draws its technical details. The text is built in
 * layers: explain words the reason and subject, text finds the catalogs for it, and summary
 * appends the cause.
 */
#include <vornet-desk/kit/failure.hpp>

#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include "vornet-l10n/interface.hpp"

namespace vornet::ui::failure {

// Needs no Ui context. Without a subject the reason stands alone; otherwise it is placed inside
// the subject's message.
std::string explain(const localization::messages::Catalogs& catalogs, const app::Failure& failure) {
  std::string reason = catalogs.text(msg::FailureReason{std::string(failure.code()), failure.detail()});
  if (!failure.subject()) return reason;
  return catalogs.text(msg::FailureSubject{*failure.subject(), std::move(reason)});
}

// Falls back to a fixed string when no catalogs are installed.
std::string text(gui::Context& ctx, const app::Failure& failure) {
  auto catalogs = localization::widgets::installed(ctx);
  if (!catalogs) return std::string(localization::messages::kUnavailable);
  return explain(*catalogs, failure);
}

std::string summary(gui::Context& ctx, const app::Failure& failure) {
  std::string text = failure::text(ctx, failure);
  // A missing or empty cause adds no details line.
  if (const auto& cause = failure.cause(); cause && !cause->empty())
    text += "\n" + message(ctx, msg::Plain{"ui-failure-details"}) + ": " + *cause;
  return text;
}

// The detail is shown untranslated.
void details(gui::Ui& ui, std::string_view detail) {
  form_controls::disclosure::disclosure(ui, message(ui.ctx(), msg::Plain{"ui-failure-details"}), "failure-details", false,
                                        [&](gui::Ui& body) { cause_label(body, detail); });
}

gui::Response cause_label(gui::Ui& ui, std::string_view text) {
  return gui::label(ui, text, Palette::of(ui).muted_text, ui.style().font(gui::TextStyle::Small));
}

}  // namespace vornet::ui::failure
