// Browser pictures: the rows drawn each frame handed to the application's
// thumbnail worker, one texture per prepared picture, and the framed
// preview (or its message) that the browser, the export dialog and the link
// pop-up share.
#include <vornet-desk/browser/parts.hpp>

#include <malloc.h>

#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

namespace vornet::ui::browser {

namespace previews_detail {

constexpr std::uint32_t kLargestSide = 1024;
constexpr double kPendingRepaint = 0.25;


}  // namespace previews_detail

gui::Color32 paper(const app::settings::Settings& settings, gui::Color32 fallback) {
  if (const auto& bg = settings.drawing_background) return gui::Color32::rgb((*bg)[0], (*bg)[1], (*bg)[2]);
  return fallback;
}

const preview_frame::PreviewTexture* BrowserTextures::texture(std::uint64_t row,
                                                               const std::shared_ptr<const document::Raster>& image,
                                                               const std::shared_ptr<gui::TextureRegistry>& registry,
                                                               bool* refused) {
  auto it = entries_.find(row);
  if (!image) return it != entries_.end() && it->second.texture ? &*it->second.texture : nullptr;
  const void* identity = image->pixels.data();
  if (it == entries_.end() || it->second.picture != identity) {
    // A picture that cannot become a texture is refused once; it is tried
    // again only when the application supplies another picture for the row.
    auto made = preview_frame::PreviewTexture::make(registry, *image, previews_detail::kLargestSide);
    Entry e{identity, made ? std::optional(std::move(*made)) : std::nullopt};
    it = entries_.insert_or_assign(row, std::move(e)).first;
  }
  if (!it->second.texture && refused) *refused = true;
  return it->second.texture ? &*it->second.texture : nullptr;
}

void BrowserTextures::retain(const Application& app) {
  // A texture stays while the application keeps the row's preview, also in
  // its compact form off screen, so a row scrolled back shows its picture at
  // once; only a dropped preview lets its texture go.
  std::erase_if(entries_, [&](const auto& e) { return !app.browser_preview_kept(e.first); });
}

void BrowserParts::request_thumbnails(bool paused, bool ahead_held) {
  std::vector<std::uint64_t> rows = std::exchange(view.previews.drawn, {});
  Application& app = desk.app;
  if (!app.state().reader.project()) return;
  if (app.browser_thumbnails(rows, paused, ahead_held)) desk.ctx.request_repaint("thumbnail ready");
  const bool pending = app.browser_thumbnails_pending();
  // A preview being made wakes the window when it is done; only previews held
  // back (the content busy, or the sheet still settling) are looked at again
  // after a while.
  if (pending && !app.browser_thumbnails_running())
    desk.ctx.request_repaint_after(previews_detail::kPendingRepaint, "thumbnails pending");
  view.previews.textures.retain(app);
  // Making the previews of a long document frees as many pictures and page
  // tiles as it keeps; once the last is made, the C library gives back what
  // it still holds of them instead of counting it in the viewer's memory for
  // as long as the viewer rests.
  if (view.previews.preparing && !pending) malloc_trim(0);
  view.previews.preparing = pending;
}

std::optional<gui::Rect> Previews::content_preview(DeskFrame& desk, gui::Ui& ui, gui::Rect rect,
                                                   std::optional<std::uint64_t> row) {
  gui::Context& ctx = ui.ctx();
  const preview_frame::Colours& c = preview_frame::Colours::of(ctx);
  const preview_frame::PreviewTexture* texture = nullptr;
  bool refused = false;
  std::shared_ptr<const document::Raster> image;
  if (row) {
    drawn.push_back(*row);
    if (auto p = desk.app.browser_preview(*row)) image = std::shared_ptr<const document::Raster>(p, &p->image);
    texture = textures.texture(*row, image, desk.services.textures, &refused);
  }
  const gui::Color32 bg = paper(desk.app.state().settings, c.page);
  const gui::Painter painter = ui.painter().with_clip_rect(rect.expand(1));
  painter.rect_filled(rect, gui::Rounding::same(6), bg);
  std::optional<gui::Rect> drawn_rect;
  if (texture) {
    drawn_rect = preview_frame::draw_preview_image(painter.with_clip_rect(rect), *texture, rect, desk.app.state().settings);
  } else {
    std::string_view id = "ui-preview-unavailable";
    if (row && !image) id = desk.app.browser_error(*row) ? "ui-preview-unavailable" : "ui-loading-preview";
    if (row && image && !refused) id = "ui-preview-paused";
    gui::LayoutJob job;
    job.text = message(ctx, msg::Plain{id});
    job.font = gui::FontId{14};
    job.color = preview_frame::fallback_ink(bg);
    job.wrap_width = std::max(1.0f, rect.width() - 24);
    auto g = ctx.fonts().layout(job);
    painter.galley(rect.center() - g->size / 2, g);
  }
  painter.rect_stroke(rect, gui::Rounding::same(6), gui::Stroke{1, c.border});
  return drawn_rect;
}

}  // namespace vornet::ui::browser
