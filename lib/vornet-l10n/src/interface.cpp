#include "vornet-l10n/interface.hpp"

#include "vornet-l10n/context.hpp"

namespace vornet::localization {

namespace labels {

Row Row::of(const app::reader::Row& row) {
  Row out;
  out.label = row.file_title;
  out.number = row.number;
  if (row.page) out.page = PagePosition{row.page->page, row.page->count};
  return out;
}

std::string Row::display_label(std::string_view fallback) const {
  // The application's rule for the label and number; the qualifier follows.
  app::reader::Row base;
  base.file_title = label;
  base.number = number;
  std::string text = base.label(fallback);
  if (qualifier) text += " (" + *qualifier + ")";
  return text;
}

std::string row_label(const Row& row, const Resolver& resolve) {
  std::string own = row.display_label(resolve(msg::Plain{"ui-untitled"}));
  if (!row.page) return own;
  if (!row.label && !row.number) return resolve(msg::RowPage{"ui-row-page", row.page->page, row.page->count, {}});
  return resolve(msg::RowPage{"ui-row-page-label", row.page->page, row.page->count, std::move(own)});
}

std::string row_title(const Row& row, const Resolver& resolve) {
  std::string untitled = resolve(msg::Plain{"ui-untitled"});
  if (row.title) {
    if (!row.page) return *row.title;
    return resolve(msg::RowPage{"ui-row-page-title", row.page->page, row.page->count, *row.title});
  }
  if (row.page) return resolve(msg::RowPage{"ui-row-page", row.page->page, row.page->count, {}});
  return untitled;
}

}  // namespace labels

namespace widgets {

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

std::string row_label(gui::Context& ctx, const labels::Row& row) {
  return labels::row_label(row, [&ctx](const msg::MessageId& id) { return message(ctx, id); });
}

std::string row_title(gui::Context& ctx, const labels::Row& row) {
  return labels::row_title(row, [&ctx](const msg::MessageId& id) { return message(ctx, id); });
}

std::string failure(gui::Context& ctx, const app::Failure& failure) {
  auto catalogs = installed(ctx);
  if (!catalogs) return std::string(messages::kUnavailable);
  return failures::explain(*catalogs, failure);
}

}  // namespace widgets

}  // namespace vornet::localization
