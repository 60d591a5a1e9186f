#include <vornet-desk/kit/rows.hpp>

namespace vornet::ui::kit {

localization::labels::Row labels_of(const app::application::Application& app, std::uint64_t row) {
  const auto& project = app.state().reader.project();
  if (!project || row >= project->rows.size()) return {};
  const auto& r = project->rows[row];
  localization::labels::Row out = localization::labels::Row::of(r);
  if (const auto* meta = app.browser_metadata(row); meta && meta->name) out.title = meta->name;
  else if (r.file_title) out.title = r.file_title;
  else if (!r.name.empty()) out.title = r.name;
  return out;
}

std::string row_label(gui::Context& ctx, const app::application::Application& app, std::uint64_t row) {
  localization::labels::Row labels = labels_of(app, row);
  if (!labels.label && labels.title) labels.label = labels.title;
  return localization::widgets::row_label(ctx, labels);
}

}  // namespace vornet::ui::kit
