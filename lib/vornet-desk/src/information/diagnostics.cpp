// The diagnostics page: build details with "Copy version info", renderer,
// project and view, memory figures with a snapshot that can be frozen,
// copied and refreshed, frame rate, model figures and held failures.
#include <vornet-desk/information/information.hpp>
#include <vornet-desk/kit/failure.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <cmath>

#include "vornet-base/text.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::ui::information {

namespace {

constexpr double kCopyFeedback = 2.0;

std::string corner(const std::array<double, 3>& c) {
  return "[" + debug_f64(c[0]) + ", " + debug_f64(c[1]) + ", " + debug_f64(c[2]) + "]";
}

form_controls::button::Button secondary(std::string label, Icon icon = Icon::None) {
  form_controls::button::Button b;
  b.label = std::move(label);
  b.tone = form_controls::ButtonTone::Secondary;
  b.icon = icon;
  return b;
}

}  // namespace

std::string fps_value(gui::Context& ctx, std::optional<double> fps) {
  if (!fps) return message(ctx, msg::Plain{"ui-not-available"});
  // Halves round away from zero.
  return message(ctx, msg::Number{"ui-fps-value", std::round(*fps * 10) / 10});
}

void InformationParts::diagnostic_contents(gui::Ui& ui) {
  gui::Context& ctx = ui.ctx();
  const Palette& p = Palette::of(ui);
  const auto& state = desk.app.state();
  const auto& reader = state.reader;
  const Services& services = desk.services;

  // Version card with the copy button at its right end.
  gui::Frame card{gui::Margin{16, 16, 12, 12}, gui::Rounding::same(10), {}, p.field, {}};
  card.show(ui, [&](gui::Ui& c) {
    c.set_width(c.available_width());
    c.horizontal([&](gui::Ui& row) {
      const gui::Id copied_id = gui::Id::from("about-version-copied");
      const double now = ctx.time();
      const double* copied = ctx.memory().get<double>(copied_id);
      const bool recent = copied && now - *copied < kCopyFeedback;
      gui::Rect right = row.available_rect();
      row.child_at(right, gui::Layout::right_to_left(), [&](gui::Ui& r) {
        auto b = recent ? secondary(message(ctx, msg::Plain{"ui-copied"}), Icon::Check)
                        : secondary(message(ctx, msg::Plain{"ui-copy-version-info"}));
        if (b.ui(r).clicked) {
          ctx.copy_text(version_report());
          ctx.memory().insert(copied_id, now);
          ctx.request_repaint_after(kCopyFeedback, "copy feedback");
        } else if (recent) {
          ctx.request_repaint_after(kCopyFeedback - (now - *copied), "copy feedback");
        }
        r.with_layout(gui::Layout::top_down(), [&](gui::Ui& left) { details_text(left, details_lines()); });
      });
    });
  });
  ui.add_space(16);

  const bool project = reader.project().has_value();
  const bool pending = reader.sheet_parked() || reader.model_parked();
  if (!project || pending) {
    gui::label(ui, message(ctx, msg::Plain{"ui-no-project-is-open"}));
    gui::label(ui, message(ctx, msg::Plain{"ui-session-and-storage-messages-appear-here-when-available-open-a-proje"}),
               p.muted_text);
    ui.add_space(16);
  }
  value_row(ui, message(ctx, msg::Plain{"ui-renderer"}), services.renderer.status.renderer);
  if (!pending) {
    value_row(ui, message(ctx, msg::Plain{"ui-project"}),
              project ? reader.project()->title : message(ctx, msg::Plain{"ui-not-available"}));
    value_row(ui, message(ctx, msg::Plain{"ui-viewer"}),
              message(ctx, msg::Plain{state.model_view ? "ui-3d-model" : "ui-2d-drawing"}));
    desk.services.memory_shown = true;
    value_row(ui, message(ctx, msg::Plain{"ui-memory-cache"}), services.memory.compact_status);
    value_row(ui, message(ctx, msg::Plain{"ui-viewer-frame-rate"}), fps_value(ctx, services.renderer.status.frame_rate));

    // The memory line; activating it freezes a snapshot.
    const auto& memory = services.memory;
    const bool stored = memory.stored_status.has_value();
    const std::string status = stored ? *memory.stored_status : memory.live_status;
    const std::string detail = stored ? memory.stored_detail.value_or(std::string()) : memory.live_detail;
    gui::Response r = ui.allocate_with_id(ui.make_id("memory-status"),
                                          {ui.available_width(), ctx.fonts().row_height(gui::FontId{14}) + 4},
                                          gui::Sense::click_());
    ui.painter().text({r.rect.min.x, r.rect.center().y}, gui::Align2::LeftCenter, status, gui::FontId{14}, p.text);
    ui.describe(r, gui::AccessInfo{gui::Role::Button, status});
    tooltip::kestrin_tooltip(r, message(ctx, msg::Text{"ui-memory-help", detail}));
    auto snapshot = [&] { return status + "\n" + detail; };
    if (r.clicked) view.memory_snapshot = snapshot();
    if (view.memory_snapshot) {
      gui::separator(ui);
      gui::label(ui, message(ctx, msg::Plain{"ui-snapshot-refresh-to-read-the-latest-counters"}));
      ui.horizontal([&](gui::Ui& row) {
        if (secondary(message(ctx, msg::Plain{"ui-copy-details"})).ui(row).clicked) ctx.copy_text(*view.memory_snapshot);
        if (secondary(message(ctx, msg::Plain{"ui-refresh"})).ui(row).clicked) view.memory_snapshot = snapshot();
      });
      gui::label(ui, *view.memory_snapshot);
    }
  }
  if (services.window && services.window->failure)
    gui::label(ui, failure::summary(ctx, *services.window->failure));
  const auto& scene = reader.shown_model();
  if (project && !pending && state.model_view && scene) {
    std::string batches = std::to_string(scene->batches().size());
    std::string shown;
    if (auto r = desk.localization.regional()) shown = r->numbers.decimal(batches, true).value_or(std::string());
    value_row(ui, message(ctx, msg::Plain{"ui-render-batches"}), shown);
    value_row(ui, message(ctx, msg::Plain{"ui-source-bounds-metres"}),
              corner(scene->model_bounds.min) + " to " + corner(scene->model_bounds.max));
  }
  if (!reader.status().is_idle()) gui::label(ui, reader.status().text());
  if (const auto& f = reader.last_failure()) gui::label(ui, failure::summary(ctx, *f));
  if (const auto& f = state.settings_failure) gui::label(ui, failure::summary(ctx, *f));
}

}  // namespace vornet::ui::information
