/*
 * Builds the label and title texts of rows. A row is first reduced to a RowLabels, from its own
 * data or with the application's metadata added, and a resolver then turns message ids into
 * localized text. The overloads that take a context supply a resolver bound to it, so the wording
 * rules stay in one place and need no context themselves.
 */
#include <vornet-desk/kit/rows.hpp>

namespace vornet::ui::kit {

namespace msg = localization::msg;

std::string RowLabels::display_label(std::string_view fallback) const {
  // The application's rule for the label and number; the qualifier follows.
  app::reader::Row base;
  base.file_title = label;
  base.number = number;
  std::string text = base.label(fallback);
  if (qualifier) text += " (" + *qualifier + ")";
  return text;
}

RowLabels labels_of(const app::reader::Row& row) {
  RowLabels out;
  out.label = row.file_title;
  out.number = row.number;
  if (row.page) out.page = PagePosition{row.page->page, row.page->count};
  return out;
}

RowLabels labels_of(const app::application::Application& app, std::uint64_t row) {
  const auto& project = app.state().reader.project();
  // With no project, or an index past its rows, the result is empty, which row_title shows as
  // untitled.
  if (!project || row >= project->rows.size()) return {};
  const auto& r = project->rows[row];
  RowLabels out = labels_of(r);
  // The metadata name wins over the file title, and that over a non-empty row name; with none of
  // them the title stays unset.
  if (const auto* meta = app.browser_metadata(row); meta && meta->name) out.title = meta->name;
  else if (r.file_title) out.title = r.file_title;
  else if (!r.name.empty()) out.title = r.name;
  return out;
}

std::string row_label(const RowLabels& row, const RowResolver& resolve) {
  std::string own = row.display_label(resolve(msg::Plain{"ui-untitled"}));
  if (!row.page) return own;
  // Without a label or number, `own` has nothing of the row's to add, so the page stands alone.
  if (!row.label && !row.number) return resolve(msg::RowPage{"ui-row-page", row.page->page, row.page->count, {}});
  return resolve(msg::RowPage{"ui-row-page-label", row.page->page, row.page->count, std::move(own)});
}

std::string row_title(const RowLabels& row, const RowResolver& resolve) {
  std::string untitled = resolve(msg::Plain{"ui-untitled"});
  if (row.title) {
    if (!row.page) return *row.title;
    return resolve(msg::RowPage{"ui-row-page-title", row.page->page, row.page->count, *row.title});
  }
  if (row.page) return resolve(msg::RowPage{"ui-row-page", row.page->page, row.page->count, {}});
  return untitled;
}

std::string row_label(gui::Context& ctx, const RowLabels& row) {
  return row_label(row, [&ctx](const msg::MessageId& id) { return localization::widgets::message(ctx, id); });
}

std::string row_title(gui::Context& ctx, const RowLabels& row) {
  return row_title(row, [&ctx](const msg::MessageId& id) { return localization::widgets::message(ctx, id); });
}

std::string row_label(gui::Context& ctx, const app::application::Application& app, std::uint64_t row) {
  RowLabels labels = labels_of(app, row);
  // This changes a local copy: a row with no file title is labelled by the title found for it.
  if (!labels.label && labels.title) labels.label = labels.title;
  return row_label(ctx, labels);
}

}  // namespace vornet::ui::kit
