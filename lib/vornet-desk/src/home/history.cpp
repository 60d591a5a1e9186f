// The home screen's history as a whole: the banners about a history that
// cannot be read or saved and about a failed opening, the "Recent files"
// heading with "Clear history", and the confirmation that clears it.
#include <vornet-desk/home/parts.hpp>
#include <vornet-desk/kit/dialog.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>

#include "vornet-desktop/native_fs.hpp"
#include "vornet-l10n/interface.hpp"

namespace vornet::ui::home {

namespace history_detail {

// One banner: icon, title in the banner colour and the text; the summary is its tooltip.
float recovery_banner(gui::Ui& ui, std::string_view title, std::string_view text, std::string_view summary,
                      gui::Color32 colour, const preview_frame::Colours& c) {
  gui::Frame frame{gui::Margin{16, 16, 12, 12}, gui::Rounding::same(8), {}, c.surface, gui::Stroke{1, colour}};
  const float top = ui.cursor().y;
  gui::Response r = frame.show(ui, [&](gui::Ui& in) {
    in.set_width(in.available_width());
    in.horizontal([&](gui::Ui& row) {
      const gui::Rect icon = row.allocate_space({20, 20});
      icons::paint_sized(row.painter(), Icon::Document, colour, icon.min.x, icon.min.y, 20);
      row.add_space(8);
      const float width = std::max(1.0f, row.available_width() - 8);
      row.child_at(gui::Rect::from_min_size(row.cursor(), {width, 4096}), gui::Layout::top_down(), [&](gui::Ui& col) {
        col.set_width(width);
        gui::label(col, title, colour, gui::FontId{16});
        gui::label(col, text);
      });
    });
  });
  tooltip::kestrin_tooltip(r, summary);
  return ui.cursor().y - top;
}

// A failed opening's text. Something that is there but is no file (a folder,
// a device) asks for another choice, not for the file to be found again as a
// missing one does.
std::string opening_text(gui::Context& ctx, const app::Failure& f) {
  if (f.kind() == app::FailureCode::SourceUnavailable && f.cause() && *f.cause() == desktop::kChooseRegularFile) {
    std::string reason = message(ctx, msg::Plain{"ui-the-file-could-not-be-read-choose-another-file-or-try-opening-it-aga"});
    if (!f.subject()) return reason;
    return message(ctx, msg::FailureSubject{*f.subject(), std::move(reason)});
  }
  return failure::text(ctx, f);
}

}  // namespace history_detail

float HomeParts::feedback(gui::Ui& ui, gui::Rect area) {
  const auto& s = desk.app.state();
  const preview_frame::Colours& c = preview_frame::Colours::of(ui.ctx());
  if (!s.history_failure && !s.reader.last_failure()) return 0;
  float used = 0;
  ui.child_at(area, gui::Layout::top_down(), [&](gui::Ui& col) {
    col.set_width(area.width());
    gui::Context& ctx = col.ctx();
    if (s.history_failure) {
      const bool saving = s.history_stage == std::uint8_t{1};
      used += history_detail::recovery_banner(
          col, message(ctx, msg::Plain{saving ? "ui-recent-files-couldn-t-be-saved" : "ui-recent-files-couldn-t-be-read"}),
          message(ctx, msg::Plain{"ui-open-a-project-to-continue-your-source-files-are-unchanged"}),
          failure::summary(ctx, *s.history_failure), c.warning, c);
    }
    if (const auto& f = s.reader.last_failure()) {
      if (used > 0) used += col.spacing().item_spacing.y;
      // The failure's own explanation, with the file it concerns: a missing
      // file, a folder, a damaged file and a format no reader knows each
      // call for something else of the user.
      used += history_detail::recovery_banner(col, message(ctx, msg::Plain{"ui-couldn-t-open-project"}),
                                              history_detail::opening_text(ctx, *f), failure::summary(ctx, *f),
                                              c.danger, c);
    }
  });
  return used;
}

void HomeParts::heading(gui::Ui& ui, gui::Rect area) {
  // The button is placed first, from the right end of the row; the heading
  // takes the room left of it and is cut there, so that a long translation
  // in a narrow column never runs under the button.
  float button_left = area.max.x - 8;
  gui::Rect right{area.min, {area.max.x - 8, area.max.y}};
  ui.child_at(right, gui::Layout::right_to_left(), [&](gui::Ui& r) {
    form_controls::button::Button clear;
    clear.label = message(r.ctx(), msg::Plain{"ui-clear-history"});
    clear.min_width = 109;
    clear.id = gui::Id::from("home-clear-history");
    const gui::Response pressed = clear.ui(r);
    button_left = pressed.rect.min.x;
    if (pressed.clicked) {
      state.clear_history_pending = true;
      state.clear_history_return = *clear.id;
      state.focus_cancel = true;
    }
  });
  const float room = std::max(0.0f, button_left - ui.spacing().item_spacing.x - area.min.x);
  ui.child_at(area, gui::Layout::left_to_right(), [&](gui::Ui& row) {
    const StyledText title = style::group_title(message(row.ctx(), msg::Plain{"ui-recent-files"}));
    kit::line_label(row, title.text, title.font, row.visuals().text_color(), room, area.height(), title.font.size);
  });
}

void HomeParts::home_history_dialog() {
  const auto& s = desk.app.state();
  const bool visible = s.home && !s.reader.opening();
  // What the home loaders work on next: the list and the current entry while shown.
  HomeRequests& requests = desk.services.home;
  requests.visible = visible;
  requests.focus.reset();
  if (visible)
    if (auto i = current_entry()) requests.focus = s.recents.entries()[*i];

  if (!state.clear_history_pending) return;
  if (!visible) {
    state.clear_history_pending = false;
    state.clear_history_return.reset();
    return;
  }
  gui::Context& ctx = desk.ctx;
  desk.shell.dialog_open = true;
  bool clear = false, cancel = false;
  const gui::Id cancel_id = gui::Id::from("clear-history-cancel");
  const bool dismissed =
      dialog::Dialog::make(gui::Id::from("clear-history-dialog"))
          .title(message(ctx, msg::Plain{"ui-clear-recent-file-history"}))
          .width(472)
          .close_on_escape(true)
          .show(ctx, [&](dialog::Sections& sec) {
            sec.body(gui::Id::from("clear-history-body"), std::nullopt, [&](gui::Ui& body) {
              gui::label(body, message(ctx, msg::Plain{"ui-remove-all-recent-file-shortcuts-from-kestrin-project-files-will-stay"}));
            });
            sec.footer([](gui::Ui&) {},
                       [&](gui::Ui& right) {
                         form_controls::button::Button no;
                         no.label = message(ctx, msg::Plain{"ui-cancel"});
                         no.min_width = 72;
                         no.id = cancel_id;
                         cancel = no.ui(right).clicked;
                         form_controls::button::Button yes;
                         yes.label = message(ctx, msg::Plain{"ui-clear-history"});
                         yes.danger = true;
                         yes.id = gui::Id::from("clear-history-confirm");
                         clear = yes.ui(right).clicked;
                       });
          });
  if (std::exchange(state.focus_cancel, false)) ctx.request_focus(cancel_id);
  if (clear) {
    state.clear_history_pending = false;
    state.clear_history_return.reset();
    desk.dispatch(app::application::command::ClearRecents{});
  } else if (cancel || dismissed) {
    state.clear_history_pending = false;
    if (auto id = std::exchange(state.clear_history_return, std::nullopt)) ctx.request_focus(*id);
  }
}

}  // namespace vornet::ui::home
