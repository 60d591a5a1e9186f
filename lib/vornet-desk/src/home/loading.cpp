// The loading panel: a card over the central area naming what opens, the
// phase of the opening with its progress (only ever moving forward within
// one opening) and Cancel.
#include <vornet-desk/home/parts.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/kit/loading.hpp>

#include <vornet-widgets/button.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::home {

namespace loading_detail {

constexpr double kThinBarDelay = 0.4;
constexpr double kSweepPeriod = 1.4;

constexpr std::string_view kPhases[] = {"ui-opening-phase-project",  "ui-opening-phase-reading-model",
                                        "ui-opening-phase-textures", "ui-opening-phase-scene",
                                        "ui-opening-phase-uploading", "ui-opening-phase-first-view",
                                        "ui-opening-phase-sheet"};

std::string phase_text(gui::Context& ctx, std::uint8_t phase) {
  return message(ctx, msg::Plain{kPhases[std::min<std::size_t>(phase, std::size(kPhases) - 1)]});
}

// The filled span of a progress rectangle: determinate, or a sweep back and forth.
gui::Rect span(gui::Rect r, std::optional<float> fraction, double time) {
  const float w = r.width();
  if (fraction) return {r.min, {r.min.x + w * std::clamp(*fraction, 0.0f, 1.0f), r.max.y}};
  const double t = time / kSweepPeriod;
  const float s = float(1 - std::abs(2 * (t - std::floor(t)) - 1));
  const float left = r.min.x + (w - 0.3f * w) * s;
  return {{left, r.min.y}, {left + 0.3f * w, r.max.y}};
}

// The compact display is the reader's counted start of a sheet (phase 6) or a project (phase 0).
bool compact(const app::status::Progress& p) { return p.kind == 1 && (p.stage == 6 || p.stage == 0); }

}  // namespace loading_detail

namespace loading {

app::status::Progress renderer_progress(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& whole_model) {
  app::status::Progress p;
  p.kind = 0;
  p.stage = 4;
  if (!whole_model) return p;
  const auto [admitted, total] = *whole_model;
  if (admitted < total) return app::status::Progress::counted(4, admitted, total);
  p.stage = 5;
  return p;
}

}  // namespace loading

void HomeParts::loading_panel(gui::Ui& ui) {
  using namespace loading_detail;
  gui::Context& ctx = ui.ctx();
  const preview_frame::Colours& c = preview_frame::Colours::of(ctx);
  const gui::Rect area = ui.max_rect();
  ui.interact(area, gui::Id::from("plan-canvas"), gui::Sense::click_());
  ui.painter().rect_filled(area, {}, c.page);
  const auto& reader = desk.app.state().reader;
  const auto snapshot = reader.loading();

  std::string headline = message(ctx, msg::Plain{"ui-loading-content"});
  if (snapshot) {
    std::string project = reader.project() ? reader.project()->title : std::string();
    headline = kit::loading_text(desk.localization, kit::loading_target(snapshot->first, project), {});
  }
  const float card_w = geometry::card_width(area.width());
  gui::LayoutJob job;
  job.text = headline;
  job.font = gui::FontId{20};
  job.color = c.text;
  job.wrap_width = card_w - 24;
  const auto galley = ctx.fonts().layout(job);

  // Progress: the renderer admitting a waiting model, else the reader.
  const std::uint64_t generation = reader.generation();
  ShownProgress& shown = state.shown;
  if (!shown.set || shown.generation != generation) shown = {true, generation, std::nullopt, ctx.time()};
  const bool is_compact = snapshot && compact(snapshot->second);
  std::optional<app::status::Progress> candidate;
  if (reader.model_parked() && !is_compact) candidate = loading::renderer_progress(desk.services.whole_model);
  else if (snapshot && snapshot->second.kind != 2) candidate = snapshot->second;
  if (candidate && (!shown.progress || candidate->advances_over(*shown.progress))) shown.progress = candidate;

  enum class Form { Row, Bar, None } form = Form::None;
  if (shown.progress && shown.progress->kind != 2) {
    if (!is_compact) form = Form::Row;
    else if (ctx.time() - shown.started >= kThinBarDelay) form = Form::Bar;
    else ctx.request_repaint_after(kThinBarDelay - (ctx.time() - shown.started), "loading bar delay");
  }
  const float extra = form == Form::Row ? 36 : form == Form::Bar ? 12 : 0;
  const float card_h = galley->size.y + 32 + 8 + extra + 24;
  const gui::Rect card = gui::Rect::from_center_size(area.center(), {card_w, card_h});
  desk.layout.occluders.push_back(card);

  ui.child_at(card, gui::Layout::top_down(), [&](gui::Ui& cu) {
    gui::Frame frame{gui::Margin::same(12), gui::Rounding::same(10), gui::Shadow{{0, 6}, 20, 0, c.shadow}, c.raised,
                     gui::Stroke{1, c.border}};
    frame.show(cu, [&](gui::Ui& in) {
      in.set_width(card_w - 24);
      gui::Response head = in.allocate({card_w - 24, galley->size.y}, gui::Sense::hover());
      in.describe(head, gui::AccessInfo{gui::Role::Label, headline});
      in.painter().galley({head.rect.center().x - galley->size.x / 2, head.rect.min.y}, galley);
      if (form != Form::None) {
        const app::status::Progress& p = *shown.progress;
        const std::string phase = phase_text(ctx, p.stage);
        gui::Response bar = in.allocate({card_w - 24, form == Form::Bar ? 4.0f : 28.0f}, gui::Sense::hover());
        in.describe(bar, gui::AccessInfo{gui::Role::ProgressIndicator, phase});
        const auto fraction = p.fraction();
        if (!fraction) ctx.request_repaint("loading sweep");
        const gui::Rect filled = span(bar.rect, fraction, ctx.time());
        const gui::Painter painter = in.painter();
        if (form == Form::Bar) {
          painter.rect_filled(bar.rect, gui::Rounding::same(2), c.border);
          painter.rect_filled(filled, gui::Rounding::same(2), c.accent);
        } else {
          painter.rect(bar.rect, gui::Rounding::same(6), c.page, gui::Stroke{1, c.border});
          painter.with_clip_rect(bar.rect).rect_filled(filled, gui::Rounding::same(6), c.accent);
          std::string count;
          if (p.kind == 1) count = message(ctx, msg::Progress{"ui-opening-progress-count", p.done, p.total});
          const gui::FontId font{13};
          const float count_w = count.empty() ? 0 : ctx.fonts().layout({count, font}).get()->size.x + 8;
          auto draw = [&](const gui::Painter& q, gui::Color32 ink) {
            kit::paint_line(q, {bar.rect.min.x + 10, bar.rect.center().y}, phase, font, ink,
                            bar.rect.width() - 20 - count_w);
            if (!count.empty())
              q.text({bar.rect.max.x - 10, bar.rect.center().y}, gui::Align2::RightCenter, count, font, ink);
          };
          // Each text twice: plain beside the fill, in ink on accent over it.
          draw(painter.with_clip_rect({bar.rect.min, {filled.min.x, bar.rect.max.y}}), c.text);
          draw(painter.with_clip_rect({{filled.max.x, bar.rect.min.y}, bar.rect.max}), c.text);
          draw(painter.with_clip_rect(filled.intersect(bar.rect)), c.on_accent);
        }
      }
      in.add_space(8);
      form_controls::button::Button cancel;
      cancel.label = message(ctx, msg::Plain{"ui-cancel"});
      cancel.id = gui::Id::from("loading-cancel");
      bool clicked = false;
      in.horizontal([&](gui::Ui& row) {
        row.add_space(std::max(0.0f, (row.available_width() - 96) / 2));
        clicked = cancel.ui(row).clicked;
      });
      if (clicked) {
        desk.dispatch(app::application::command::CancelOpening{});
        desk.services.file_action = file_action::CancelPicker{};
        if (desk.services.sheets) desk.services.sheets->pause();
      }
    });
  });
}

}  // namespace vornet::ui::home
