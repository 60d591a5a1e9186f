// The status bar: one line saying what the viewer is doing, the latest
// failure or warning, or the sheet's detail state; on the right, when
// switched on, the memory figure and the frame-rate counter.
#include "shell/frame.hpp"

#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/kit/loading.hpp>
#include <vornet-desk/shell/status.hpp>

#include <vornet-widgets/style.hpp>

#include <cmath>

namespace vornet::ui {

namespace status {

// The two fixed states return inside the switch. Error leaves it, and the failure text is built
// below.
std::string detail_text(gui::Context& ctx, const SheetDetail& detail) {
  switch (detail.kind) {
    case SheetDetail::Kind::Reduced: return message(ctx, msg::Plain{"ui-sheet-reduced"});
    case SheetDetail::Kind::Loading: return message(ctx, msg::Plain{"ui-sheet-loading"});
    case SheetDetail::Kind::Error: break;
  }
  // An Error without a stored failure falls back to Internal, so the line still has a failure to
  // word.
  app::Failure f = detail.error.value_or(app::Failure(app::FailureCode::Internal));
  return message(ctx, msg::Text{"ui-detail-error", failure::text(ctx, f)});
}


// The early returns rank the states: home, loading, local picker, last failure, warning, 3D view,
// sheet detail, then the version. A new load therefore hides an earlier failure while it runs. In
// the returned Line, the flags after the text are warning and error; a failure sets both.
Line line(gui::Context& ctx, const localization::Context& l10n, const Application& app, const Services& services,
          bool home, bool picker_running) {
  const auto& state = app.state();
  const auto& reader = state.reader;
  const std::string version = information::build().version;
  if (home) return {version};
  if (auto loading = reader.loading()) {
    std::string project = reader.project() ? reader.project()->title : std::string();
    return {kit::loading_text(l10n, kit::loading_target(loading->first, project), {})};
  }
  if (picker_running) return {message(ctx, msg::Plain{"ui-choose-a-local-bimx-project"})};
  if (const auto& failure = reader.last_failure())
    return {message(ctx, msg::Text{"ui-open-error", failure::text(ctx, *failure)}), true, true};
  // Points into services or the state without copying, so it holds good for this call. One warning
  // is shown at a time: the renderer's, which counts only with a window, then settings, then
  // history.
  const app::Failure* warning = nullptr;
  if (services.window && services.renderer.failure) warning = &*services.renderer.failure;
  else if (state.settings_failure) warning = &*state.settings_failure;
  else if (state.history_failure) warning = &*state.history_failure;
  if (warning)
    return {message(ctx, msg::Text{"ui-viewer-warning", failure::text(ctx, *warning)}), true, false};
  // Returning here keeps sheet detail out of the line while the 3D view is up.
  if (state.model_view) return {version};
  if (services.sheets)
    if (auto detail = services.sheets->detail_status())
      return {detail_text(ctx, *detail), services.sheets->has_warning(), false};
  return {version};
}

// Rounds to one decimal: 59.94 becomes 599.4, then 599, then 59.9. Without a measured rate the
// text is a message with no number.
std::string fps_text(gui::Context& ctx, std::optional<double> fps) {
  if (!fps) return message(ctx, msg::Plain{"ui-fps"});
  return message(ctx, msg::Number{"ui-live-fps-value", std::round(*fps * 10) / 10});
}

}  // namespace status

void Desk::Frame::status_bar(gui::Ui& ui) {
  const shell::Facts f = facts();
  const status::Line line = status::line(ctx, w.localization, app, services, f.home, w.shell.picker_running);
  const Palette& p = Palette::of(ui);
  gui::Rect inner = ui.max_rect();
  ui.painter().line_segment({inner.min.x - 24, inner.min.y + 0.5f}, {inner.max.x + 24, inner.min.y + 0.5f},
                            gui::Stroke{1, p.divider});
  // Right to left, so the figures take their room first and the message gets what remains.
  ui.child_at(inner, gui::Layout::right_to_left(), [&](gui::Ui& row) {
    const auto& settings = app.state().settings;
    if (!f.home) {
      if (settings.show_cache) {
        services.memory_shown = true;
        const std::string& memory = services.memory.compact_status;
        // The text is laid out once to learn its width, and the label gets one unit more than
        // that.
        auto g = ctx.fonts().layout_line(memory, {12}, p.muted_text);
        gui::Response r = kit::line_label(row, memory, {12}, p.muted_text, g->size.x + 1, 32).response;
        // A stored status wins over the sheets' tooltip, and the live detail serves when there are
        // no sheets. The fallback is worked out even when a stored status exists.
        std::string tip = services.memory.stored_status.value_or(
            services.sheets ? services.sheets->memory_tooltip() : services.memory.live_detail);
        tooltip::kestrin_tooltip(r, tip);
      }
      if (settings.show_fps) {
        std::string text = status::fps_text(ctx, services.renderer.status.frame_rate);
        auto g = ctx.fonts().layout_line(text, {12}, p.muted_text);
        gui::Response r = kit::line_label(row, text, {12}, p.muted_text, g->size.x + 1, 32).response;
        tooltip::kestrin_tooltip(
            r, message(ctx, msg::Plain{"ui-application-frame-fps-averaged-over-recent-frames-not-a-gpu-timing-s"}));
        // Each drawing of the counter asks for another frame, so the figure keeps moving while the
        // window is otherwise idle.
        ctx.request_repaint("frame-rate counter");
      }
    }
    // Error is tested first because a failure also carries the warning flag.
    gui::Color32 colour = line.error ? p.danger : line.warning ? p.warning : p.muted_text;
    float width = std::max(0.0f, row.available_width());
    // Runs from the bar's left edge across the width the figures left: with 800 in all and 150
    // taken, the message gets 650.
    gui::Rect text_cell{{inner.min.x, inner.min.y}, {inner.min.x + width, inner.max.y}};
    row.child_at(text_cell, gui::Layout::left_to_right(), [&](gui::Ui& left) {
      kit::line_label(left, line.text, {12}, colour, width, 32, 12);
    });
  });
}

}  // namespace vornet::ui
