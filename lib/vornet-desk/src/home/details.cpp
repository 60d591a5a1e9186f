// The details column of the current recent file: its preview band, title,
// file name, "Open project", the three facts and the explanation of a
// missing or unreadable file.
#include <vornet-desk/home/parts.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include "home/text.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::ui::home {

namespace details_detail {

void placeholder(gui::Ui& ui, gui::Rect band, std::string_view text, const preview_frame::Colours& c) {
  const gui::Painter p = ui.painter();
  icons::paint_sized(p, Icon::Document, c.secondary, band.center().x - 10, band.center().y - 38, 20);
  p.text({band.center().x, band.center().y + 14}, gui::Align2::CenterCenter, text, gui::FontId{14}, c.secondary);
}

// One labelled fact: the label cell and the value, or "Not available".
void field(gui::Ui& ui, std::string_view label, const std::optional<std::string>& value,
           const preview_frame::Colours& c) {
  const gui::Rect r = ui.allocate_space({ui.available_width(), 32});
  ui.child_at(r, gui::Layout::left_to_right(), [&](gui::Ui& row) {
    row.spacing().item_spacing.x = 16;
    kit::line_label(row, label, gui::FontId{14}, c.secondary, 112, 20);
    const std::string shown = value ? *value : message(row.ctx(), msg::Plain{"ui-not-available"});
    kit::line_label(row, shown, gui::FontId{14}, value ? c.text : c.secondary, row.available_width(), 20, 14);
  });
}

}  // namespace details_detail

void HomeParts::details(gui::Ui& ui, float width, float height) {
  using namespace details_detail;
  const auto index = current_entry();
  if (!index) return;
  gui::Context& ctx = ui.ctx();
  const preview_frame::Colours& c = preview_frame::Colours::of(ctx);
  const std::string path = desk.app.state().recents.entries()[*index];
  const HomePreview* meta = known(path);
  const bool problem = meta && meta->problem != HomePreview::Problem::None;
  const float band_h = geometry::band_height(desk.content_area.width(), width, height);

  const float spacing = ui.spacing().item_spacing.y;
  ui.spacing().item_spacing.y = 0;
  const gui::Rect band = ui.allocate_space({width, band_h});
  ui.spacing().item_spacing.y = spacing;
  ui.painter().rect_filled(band, gui::Rounding{10, 10, 0, 0}, c.page);
  const auto ready = state.ready.find(path);
  const auto failed = state.texture_failed.find(path);
  if (problem) {
    placeholder(ui, band, message(ctx, msg::Plain{"ui-preview-unavailable"}), c);
  } else if (ready != state.ready.end()) {
    const gui::Rect plate = band.shrink(12);
    ui.painter().rect_filled(plate, gui::Rounding::same(6), c.page);
    preview_frame::draw_preview_image(ui.painter().with_clip_rect(plate), ready->second.texture, plate,
                                      desk.app.state().settings);
  } else if (failed != state.texture_failed.end() || (meta && meta->preview != HomePreview::Preview::Pending)) {
    placeholder(ui, band, message(ctx, msg::Plain{"ui-no-preview-available"}), c);
  } else {
    placeholder(ui, band, message(ctx, msg::Plain{"ui-loading-preview"}), c);
  }

  gui::Frame inner{gui::Margin::same(24), {}, {}, {}, {}};
  inner.show(ui, [&](gui::Ui& col) {
    col.set_width(std::max(1.0f, width - 48));
    const std::string title = meta && meta->preview == HomePreview::Preview::Ready && meta->header_title
                                  ? *meta->header_title
                                  : home_text::stem(path);
    kit::line_label(col, title, gui::FontId{20}, c.text, col.available_width(), 28, 20);
    col.add_space(4);
    auto name = kit::line_label(col, home_text::file_name(path), gui::FontId{12}, col.visuals().weak_text_color,
                                col.available_width(), 20);
    tooltip::kestrin_tooltip(name.response, lossy_utf8(path));
    col.add_space(12);
    form_controls::button::Button open;
    open.label = message(ctx, msg::Plain{"ui-open-project"});
    open.min_width = 112;
    open.id = gui::Id::from("home-open-project");
    gui::Response b = open.ui(col);
    tooltip::kestrin_tooltip(b, lossy_utf8(path));
    if (b.clicked) desk.services.file_action = file_action::OpenPath{path};
    kit::gap(col, 16);
    col.spacing().item_spacing.y = 0;
    auto fact = [&](std::optional<std::string> HomePreview::*member) {
      return meta ? meta->*member : std::optional<std::string>{};
    };
    field(col, message(ctx, msg::Plain{"ui-title"}), fact(&HomePreview::title), c);
    field(col, message(ctx, msg::Plain{"ui-project-name"}), fact(&HomePreview::project), c);
    field(col, message(ctx, msg::Plain{"ui-author"}), fact(&HomePreview::author), c);
    col.spacing().item_spacing.y = spacing;
    const float rest = std::min(16.0f, std::max(0.0f, 256 - band_h));
    if (rest > 0) col.add_space(std::round(rest * 32) / 32);
    if (problem) {
      kit::gap(col, 16);
      gui::label(col, home_text::problem_text(ctx, meta), c.warning, gui::FontId{16});
      col.add_space(8);
      const bool missing = meta->problem == HomePreview::Problem::Missing;
      gui::label(col,
                 message(ctx, msg::Plain{missing ? "ui-reconnect-the-drive-or-remove-this-shortcut-from-recent-files-openin"
                                                 : "ui-check-file-access-or-remove-this-shortcut-from-recent-files-opening"}));
      kit::gap(col, 16);
      if (!missing && !meta->causes.empty()) {
        std::string lines;
        for (const auto& l : meta->causes) lines += (lines.empty() ? "" : "\n") + l;
        failure::details(col, lines);
      }
    } else {
      const app::Failure* f = failed != state.texture_failed.end() ? &failed->second.second
                              : meta && meta->failure                 ? &*meta->failure
                                                                      : nullptr;
      if (f) tooltip::kestrin_tooltip(gui::label(col, message(ctx, msg::Plain{"ui-preview-unavailable"}), c.warning),
                                      failure::summary(ctx, *f));
    }
  });
}

}  // namespace vornet::ui::home
