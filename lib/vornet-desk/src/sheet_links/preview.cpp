// The destination sheet's preview in the link popup: the content browser's
// picture of that row once the application holds it (or its failure), else a
// paper-coloured box reading "Loading preview…" while the row is asked for.
#include "sheet_links/marks.hpp"

#include <vornet-desk/browser/parts.hpp>
#include <vornet-desk/home/preview.hpp>
#include <vornet-widgets/style.hpp>

namespace vornet::ui::sheet_links {

std::optional<gui::Rect> link_preview(DeskFrame& desk, browser::Previews* previews, gui::Ui& ui, gui::Rect box,
                                      std::uint64_t row) {
  if (previews && (desk.app.browser_preview(row) || desk.app.browser_error(row)))
    return previews->content_preview(desk, ui, box, row);
  if (previews) previews->drawn.push_back(row);
  const gui::Color32 fill = sheet::paper_colour(desk.app.state().settings, ui.visuals().dark_mode);
  const gui::Painter painter = ui.painter().with_clip_rect(ui.clip_rect().intersect(box.expand(1)));
  painter.rect(box, gui::Rounding::same(6), fill, {1, Palette::of(ui).divider}, gui::StrokeKind::Inside);
  painter.text(box.center(), gui::Align2::CenterCenter, message(ui.ctx(), msg::Plain{"ui-loading-preview"}), gui::FontId{14},
               preview_frame::fallback_ink(fill));
  return std::nullopt;
}

}  // namespace vornet::ui::sheet_links
