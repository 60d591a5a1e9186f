// The information dialog's frame: opening and closing through the shell's
// dialog slot, the page titles and widths, and the rows the pages share.
#include <vornet-desk/information/information.hpp>
#include <vornet-desk/kit/dialog.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

namespace vornet::ui::information {

void InformationParts::open(ShellDialog page) {
  ShellState& shell = desk.shell;
  if (is_information_page(shell.dialog)) {
    shell.focus_close = true;
  } else if (shell.dialog == ShellDialog::Menu || shell.dialog == ShellDialog::Settings) {
    shell.return_focus = ids::main_menu();
    shell.focus_close = true;
    if (shell.dialog == ShellDialog::Menu) shell.dialog = ShellDialog::None;
  } else {
    shell.return_focus = desk.ctx.focused();
    shell.focus_close = true;
  }
  desk.ctx.close_popup();
  if (shell.dialog == ShellDialog::Settings) shell.dialog = ShellDialog::None;
  if (is_information_page(page)) shell.dialog = page;
  else if (is_information_page(shell.dialog)) shell.dialog = ShellDialog::None;
  shell.dialog_open = shell.dialog != ShellDialog::None;
}

void InformationParts::close() {
  if (is_information_page(desk.shell.dialog)) desk.shell.dialog = ShellDialog::None;
  view.memory_snapshot.reset();
  desk.ctx.request_repaint("information dialog closed");
}

void InformationParts::dialog() {
  ShellState& shell = desk.shell;
  const ShellDialog page = shell.dialog;
  if (!is_information_page(page)) return;
  const bool focus = std::exchange(shell.focus_close, false);
  shell.dialog_open = true;
  gui::Context& ctx = desk.ctx;
  auto d = dialog::Dialog::make(gui::Id::from("information-dialog"))
               .close_label(message(ctx, msg::Plain{"ui-close-dialog"}))
               .close_on_escape(true)
               .focus_close(focus)
               .width(page == ShellDialog::About ? 512 : 584);
  if (page == ShellDialog::Diagnostics) d = std::move(d).title(message(ctx, msg::Plain{"ui-diagnostics"}));
  if (page == ShellDialog::Shortcuts) d = std::move(d).title(message(ctx, msg::Plain{"ui-keyboard-mouse-shortcuts"}));
  bool dismissed = std::move(d).show(ctx, [&](dialog::Sections& s) {
    if (page == ShellDialog::About) about_hero(s);
    std::optional<float> cap;
    if (page == ShellDialog::Shortcuts) cap = 448;
    s.body(gui::Id::from("information").with(std::uint64_t(page)), cap, [&](gui::Ui& body) {
      if (page == ShellDialog::Diagnostics) diagnostic_contents(body);
      else if (page == ShellDialog::Shortcuts) shortcut_contents(body);
      else about_contents(body);
    });
  });
  if (dismissed) close();
}

std::array<std::string, 2> InformationParts::details_lines() const {
  const BuildInfo& b = build();
  std::string first;
  if (b.commit.empty() || b.date.empty()) {
    first = message(desk.ctx, msg::Plain{"ui-development-build"});
  } else {
    first = message(desk.ctx, msg::Text{"ui-about-commit", b.commit.substr(0, 7)}) + " \u00b7 " +
            message(desk.ctx, msg::Text{"ui-about-built", b.date});
  }
  std::string platform = b.system + " " + b.architecture;
  const std::string& detail = desk.services.renderer.status.platform;
  if (!detail.empty()) platform += " \u00b7 " + detail;
  return {first, platform};
}

std::string InformationParts::version_report() const {
  const BuildInfo& b = build();
  return "Kestrin " + b.version + "\nCommit " + b.commit + "\nBuilt " + b.date + "\n" + b.system + " " +
         b.architecture + "\nRenderer " + desk.services.renderer.status.renderer;
}

void details_text(gui::Ui& ui, const std::array<std::string, 2>& lines) {
  for (const auto& line : lines) gui::label(ui, line, Palette::of(ui).muted_text, gui::FontId{12});
}

void value_row(gui::Ui& ui, std::string_view label, std::string_view value) {
  const float w = ui.available_width();
  const Palette& p = Palette::of(ui);
  gui::Rect used;
  ui.horizontal([&](gui::Ui& row) {
    row.spacing().item_spacing.x = 0;
    auto cell = [&](std::string_view text, float width, std::optional<gui::Color32> colour, std::optional<gui::FontId> font) {
      gui::Rect r = gui::Rect::from_min_size(row.cursor(), {width, 36});
      row.child_at(r, gui::Layout::left_to_right(), [&](gui::Ui& c) {
        c.set_min_height(36);
        c.set_width(width);
        c.with_layout(gui::Layout{gui::Direction::TopDown, gui::CrossAlign::Min, false},
                      [&](gui::Ui& t) { gui::label(t, text, colour, font); });
      });
    };
    cell(label, w * 0.54f, std::nullopt, std::nullopt);
    cell(value, w * 0.46f, p.muted_text, gui::FontId{12});
    used = row.min_rect();
  });
  float y = ui.min_rect().max.y;
  ui.painter().line_segment({ui.max_rect().min.x, y}, {ui.max_rect().min.x + w, y}, gui::Stroke{1, p.divider});
  (void)used;
}

std::optional<FileAction> link_list(gui::Ui& ui, const std::vector<Link>& links) {
  std::optional<FileAction> chosen;
  const Palette& p = Palette::of(ui);
  ui.scope([&](gui::Ui& list) {
    list.spacing().item_spacing.y = 0;
    for (const auto& link : links) {
      std::string text = message(list.ctx(), link.label);
      gui::Response r = list.allocate_with_id(list.make_id(msg::identifier(link.label)), {list.available_width(), 36},
                                              gui::Sense::click_());
      form_controls::list_row::paint(list, r.rect, {false, focus::visible(r), form_controls::pointer_of(r)});
      list.painter().text({r.rect.min.x + 12, r.rect.center().y}, gui::Align2::LeftCenter, text, gui::FontId{14}, p.text);
      icons::paint_sized(list.painter(), Icon::ChevronRight, p.muted_text, r.rect.max.x - 32, r.rect.center().y - 10, 20);
      list.describe(r, gui::AccessInfo{gui::Role::Link, text});
      if (r.clicked) chosen = link.action;
    }
  });
  return chosen;
}

}  // namespace vornet::ui::information
