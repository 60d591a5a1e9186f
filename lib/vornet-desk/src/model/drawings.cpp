// The drawings panel: the placeable drawings of the shown model (plans
// first, repeated names numbered), the shown drawing's Cut and Clear, and the
// zone volumes switch.
#include <vornet-desk/model/drawing_style.hpp>
#include <vornet-desk/model/drawings.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/tooltip.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/icons.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <map>

#include "vornet-app/reader.hpp"
#include "vornet-app/status.hpp"
#include "vornet-l10n/interface.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::ui::model {

// Turns the scene's drawing choices into named rows and draws them in two places: the panel's list
// or card, and the strip floating over the viewport. A row carries the index of its choice in the
// scene, and that index, not the row's position, goes into the commands. The drawing code rereads
// the reader's state as it runs and leaves the shown drawing alone; it collects a RequestDrawing,
// whose second value is 0 for no cut, 1 for cut and 2 for clear, and dispatches it after drawing.
// Between frames view.choosing_drawing remembers that the user asked for the list.
std::vector<drawing::Listed> drawing::listed(const std::vector<view::Choice>& choices,
                                             const std::vector<app::reader::Row>* content) {
  std::vector<Listed> rows;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const auto& c = choices[i];
    // Choices without a world placement are skipped, but i goes on counting them, so
    // Listed::choice stays a valid index into choices. With choices 0 and 2 placeable, the rows
    // carry 0 and 2, not 0 and 1.
    if (!std::holds_alternative<view::WorldPlacement>(c.placement)) continue;
    // Stays null without content or a matching entry; the row then keeps what the choice itself
    // says. The search runs to the end, so of several rows with one entry the last counts.
    const app::reader::Row* sheet = nullptr;
    if (content)
      for (const auto& r : *content)
        if (r.entry == c.entry) sheet = &r;
    Listed row{c.title.empty() ? c.name : c.title, c.name, i, c.is_plan()};
    if (sheet) {
      // The sheet's own name goes before its title, and both go before the choice's title and name
      // set above.
      if (!sheet->name.empty()) row.name = sheet->name;
      else if (sheet->title) row.name = *sheet->title;
      // With a number of "A-101" and a choice named "plans.pdf" the detail reads "A-101 ·
      // plans.pdf"; without a number it stays "plans.pdf".
      if (sheet->number) {
        row.detail = *sheet->number;
        row.detail.append(" \u00b7 ").append(c.name);
      }
    }
    rows.push_back(std::move(row));
  }
  // The comparison looks at the plan flag alone, so the sort has to be stable to keep the scene's
  // order within each group: section S, plan A, plan B becomes A, B, S.
  std::stable_sort(rows.begin(), rows.end(), [](const Listed& a, const Listed& b) { return a.plan && !b.plan; });
  // Alike rows are told apart by their position among the alike.
  std::map<std::pair<std::string, std::string>, std::size_t> seen, total;
  // The totals need a pass of their own: the first of two alike rows must already know that a
  // second one follows.
  for (const auto& r : rows) ++total[{r.name, r.detail}];
  for (auto& r : rows)
    if (total[{r.name, r.detail}] > 1) {
      // The key is read before the detail is extended, so alike rows share one counter. Three rows
      // "Level 1" with "plans.pdf" end in "plans.pdf 1", "plans.pdf 2" and "plans.pdf 3" in sorted
      // order, while a row without a double gets no number.
      const auto n = ++seen[{r.name, r.detail}];
      r.detail.append(" ").append(std::to_string(n));
    }
  return rows;
}

namespace drawings_detail {

void caption(gui::Ui& ui, const MessageId& id) {
  gui::label(ui, message(ui.ctx(), id), Palette::of(ui).muted_text, ui.style().font(gui::TextStyle::Small));
}

// The listed row of a choice, when it is listed.
const drawing::Listed* listed_row(const std::vector<drawing::Listed>& rows, std::optional<std::size_t> choice) {
  if (!choice) return nullptr;
  // Compares the stored choice index, since sorting has moved the rows. The result points into
  // rows and lasts only as long as that vector does; null also stands for a choice that is not
  // listed.
  for (const auto& r : rows)
    if (r.choice == *choice) return &r;
  return nullptr;
}

// "Couldn't place …." naming the failed choice's row (empty when it is not
// listed), and the failure's explanation.
void failure_note(gui::Ui& ui, const std::vector<drawing::Listed>& rows, std::size_t choice,
                  const app::Failure& failure) {
  const Palette& p = Palette::of(ui);
  const auto* row = listed_row(rows, choice);
  gui::label(ui, message(ui.ctx(), msg::Text{"ui-could-not-place-drawing", row ? row->name : std::string()}),
             p.danger);
  gui::label(ui, failure::text(ui.ctx(), failure), p.muted_text, ui.style().font(gui::TextStyle::Small));
}

// The choice being prepared over the shown model: the reader runs a drawing
// change that shows a drawing (not one that clears it).
std::optional<std::size_t> preparing(const app::reader::Reader& reader) {
  const auto loading = reader.loading();
  if (!loading) return std::nullopt;
  // The loading work tells what kind of change runs, the pending drawing tells which choice it is
  // for. Both have to be there, so other loading work gives nullopt and the panel shows no drawing
  // as being prepared.
  const auto* change = std::get_if<app::status::opening::DrawingChange>(&loading->first);
  const auto& pending = reader.pending_drawing();
  if (!change || !change->requested || !pending || !pending->choice) return std::nullopt;
  return std::size_t(*pending->choice);
}

// One row of the list: the panel's full width, 44 points high, the document
// icon, the sheet's name and below it the detail, both cut to the row so a
// long name never widens the panel.
gui::Response list_row(gui::Ui& ui, const drawing::Listed& row, bool shown) {
  const Palette& p = Palette::of(ui);
  // The id is built from the choice index, so a row keeps its identity when its name, number or
  // place in the list changes.
  const gui::Id id = gui::Id::from("drawing").with(std::uint64_t(row.choice));
  gui::Response r = ui.allocate_with_id(id, {ui.available_width(), 44}, gui::Sense::click_());
  // The row is painted by hand, so its role, name and shown state have to be given to
  // accessibility tools here.
  ui.describe(r, gui::AccessInfo{gui::Role::ListItem, row.name, {}, true, shown});
  form_controls::list_row::paint(ui, r.rect, {shown, focus::visible(r), form_controls::pointer_of(r)});
  const gui::Rect cell = r.rect;
  icons::paint_sized(ui.painter(), Icon::Document, p.text, cell.min.x + 10, cell.center().y - 10, 20);
  // The lower bound keeps the rectangle from turning inside out in a very narrow panel: at a width
  // of 30 the right edge would be 22, left of the text's start at 40, so the width becomes 0.
  const gui::Rect text{{cell.min.x + 40, cell.min.y}, {std::max(cell.max.x - 8, cell.min.x + 40), cell.max.y}};
  const gui::Painter clipped = ui.painter().with_clip_rect(text);
  const float width = text.width();
  bool cut = kit::paint_line(clipped, {text.min.x, cell.min.y + 6 + 9}, row.name, gui::FontId{14}, p.text, width);
  // The detail must be painted even when the name was already cut, hence |= and not a
  // short-circuiting ||. The tooltip with both full texts appears if either line was cut.
  cut |= kit::paint_line(clipped, {text.min.x, cell.min.y + 25 + 8}, row.detail, gui::FontId{12}, p.muted_text, width);
  if (cut) tooltip::kestrin_tooltip(r, row.name + "\n" + row.detail);
  return r;
}

}  // namespace drawings_detail

void ModelParts::drawing_controls(gui::Ui& ui) {
  namespace cmd = app::application::command;
  using namespace drawings_detail;
  const auto& state = desk.app.state();
  const auto& scene = state.reader.shown_model();
  if (!scene) return;
  gui::Context& ctx = desk.ctx;
  const Palette& p = Palette::of(ui);
  const auto& project = state.reader.project();
  const auto rows = drawing::listed(scene->choices, project ? &project->rows : nullptr);
  const auto& overlay = scene->overlay;
  const auto prepared = preparing(state.reader);
  std::optional<std::pair<std::size_t, app::Failure>> failed;
  // A failure is shown only if the failed drawing names a choice and the reader still holds the
  // reason; the note and the retry button need both.
  if (const auto& f = state.reader.failed_drawing(); f && f->choice && state.reader.last_failure())
    failed.emplace(std::size_t(*f->choice), *state.reader.last_failure());
  std::optional<cmd::RequestDrawing> request;
  // With a drawing shown, the list appears only on request. With none shown it is the default, and
  // gives way to the card while a drawing is prepared, unless the user is choosing. The card
  // branch is therefore reached only with an overlay or a prepared choice, and the overlay access
  // there relies on this.
  const bool list = !rows.empty() && (overlay ? view.choosing_drawing : (!prepared || view.choosing_drawing));
  if (rows.empty()) {
    gui::label(ui, message(ctx, msg::Plain{"ui-no-drawing-can-be-placed"}));
    caption(ui, msg::Plain{"ui-drawing-placement-note"});
  } else if (list) {
    if (failed) failure_note(ui, rows, failed->first, failed->second);
    std::optional<std::size_t> chosen;
    for (const bool plans : {true, false}) {
      bool any = false;
      // A group without rows gets no heading.
      for (const auto& r : rows) any = any || r.plan == plans;
      if (!any) continue;
      caption(ui, msg::Plain{plans ? "ui-plans" : "ui-sections-and-elevations"});
      for (const auto& r : rows) {
        if (r.plan != plans) continue;
        const bool shown = overlay && overlay->choice == r.choice;
        if (list_row(ui, r, shown).clicked) chosen = r.choice;
      }
    }
    // Picking any row closes the list, but picking the shown drawing sends nothing. Another
    // drawing takes over the current cut: with choice 3 shown and cut, picking 5 requests {5, 1}.
    // With nothing shown the request starts uncut.
    if (chosen) {
      view.choosing_drawing = false;
      if (!overlay) request = cmd::RequestDrawing{*chosen, 0};
      else if (*chosen != overlay->choice) request = cmd::RequestDrawing{*chosen, std::uint8_t(overlay->cut ? 1 : 0)};
    }
  } else {
    // The card: the drawing being prepared, else the one shown.
    std::string title, note;
    // The overlay is read only when nothing is being prepared, as it may be absent otherwise. If
    // the choice is not listed, the card is still drawn, with empty texts.
    if (const auto* row = listed_row(rows, prepared ? prepared : std::optional<std::size_t>(overlay->choice))) {
      title = row->name;
      note = row->detail;
      if (prepared) note += " \u00b7 " + message(ctx, msg::Plain{"ui-preparing-drawing-esc-cancels"});
    }
    gui::Frame card;
    card.inner = gui::Margin{12, 8, 10, 10};
    card.rounding = gui::Rounding::same(8);
    card.fill = p.highlight;
    // Measured outside the frame. The content loses 20 for the 12 and 8 of the inner margin, and
    // the text column loses 96 in all to leave room for the button: 300 gives 280 for the content,
    // 204 for the texts and 76 for the button with its spacing.
    const float width = ui.available_width();
    bool pressed = false;
    card.show(ui, [&](gui::Ui& inner) {
      inner.set_width(std::max(width - 20, 0.0f));
      inner.horizontal([&](gui::Ui& line) {
        line.with_layout(gui::Layout::top_down(), [&](gui::Ui& col) {
          col.set_width(std::max(width - 96, 80.0f));
          gui::label(col, title, p.text, gui::FontId{14, gui::FontFamily::Semibold});
          gui::label(col, note, p.muted_text, col.style().font(gui::TextStyle::Small));
        });
        line.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
          form_controls::button::Button b;
          b.label = message(ctx, msg::Plain{prepared ? "ui-cancel" : "ui-change"});
          // A fixed id, because the label switches between Cancel and Change on the same button.
          b.id = right.make_id("drawing-card-button");
          pressed = b.ui(right).clicked;
        });
      });
    });
    // Uses the same prepared value that chose the label, so the click does what the button said in
    // this frame.
    if (pressed && prepared) desk.dispatch(cmd::CancelOpening{});
    else if (pressed) view.choosing_drawing = true;
    if (failed) {
      failure_note(ui, rows, failed->first, failed->second);
      form_controls::button::Button retry;
      retry.label = message(ctx, msg::Plain{"ui-try-again"});
      retry.id = ui.make_id("drawing-try-again");
      // The failed drawing again, cutting as the shown one does.
      if (retry.ui(ui).clicked)
        request = cmd::RequestDrawing{failed->first, std::uint8_t(overlay && overlay->cut ? 1 : 0)};
    }
    if (overlay) {
      // A copy for the checkbox to flip; the overlay itself is not touched. A change asks for the
      // same drawing again with the new cut, and the next frame reads the overlay afresh.
      bool cut = overlay->cut;
      if (form_controls::checkbox::checkbox_text(ui, cut, message(ctx, msg::Plain{"ui-cut-at-drawing"})).changed)
        request = cmd::RequestDrawing{overlay->choice, std::uint8_t(cut ? 1 : 0)};
      if (prepared) {
        const auto* current = listed_row(rows, overlay->choice);
        caption(ui, msg::Text{"ui-current-drawing-stays", current ? current->name : std::string()});
      }
      gui::separator(ui);
      caption(ui, msg::Plain{"ui-display"});
      drawing_style().display(ui);
      form_controls::button::Button clear;
      clear.label = message(ctx, msg::Plain{"ui-clear-drawing-cut"});
      // The value 2 clears the drawing instead of choosing a cut. Being assigned last, it replaces
      // a retry or cut request from the same frame.
      if (clear.ui(ui).clicked) request = cmd::RequestDrawing{overlay->choice, 2};
    }
  }
  // Stands outside the branches above, so the switch is also offered when the model has no
  // placeable drawings.
  if (scene->zones && !scene->zones->ids.empty()) {
    gui::separator(ui);
    caption(ui, msg::Plain{"ui-room-volumes"});
    bool zones = app::application::zones_shown(state.model, *scene);
    ui.scope([&](gui::Ui& scoped) {
      // Disabled while the reader is busy, so zones cannot be switched during a load.
      scoped.set_enabled(state.reader.idle());
      if (form_controls::checkbox::checkbox_text(scoped, zones, message(ctx, msg::Plain{"ui-show-zones"})).changed)
        desk.dispatch(cmd::SetZonesVisible{zones});
    });
  }
  if (request) desk.dispatch(*request);
}

std::optional<gui::Rect> ModelParts::active_drawing() {
  const auto& scene = desk.app.state().reader.shown_model();
  if (!scene || !scene->overlay || !view.viewport_rect) return std::nullopt;
  const gui::Rect v = *view.viewport_rect;
  // The strip stands on the floating navigation bar's top edge, or 56 above the viewport's bottom
  // when that bar has no area.
  float base = v.max.y - 56;
  if (auto bar = desk.ctx.area_rect(gui::Id::from("floating-navigation"))) base = bar->min.y;
  const float centre = v.center().x, half = v.width() / 2;
  float free = half;
  // The compass matters only if it reaches into the lower half and starts above the base line. The
  // free room then runs from the viewport's centre to the compass's near edge, less a gap of 16.
  if (const auto& c = view.compass_rect; c && base > c->min.y && c->max.y > v.center().y)
    free = centre < c->center().x ? c->min.x - centre - 16 : centre - c->max.x - 16;
  // The strip is centred, so the narrower side counts twice; 360 is kept for everything but the
  // text. In a viewport 1000 wide with the compass starting at 760, free is 760 - 500 - 16 = 244
  // and the text gets 488 - 360 = 128. The clamp also catches negative room.
  const float text_width = std::clamp(2 * std::min(free, half - 8) - 360, 48.0f, 260.0f);
  gui::Response r = floating::Floating::make(gui::Id::from("active-drawing-strip"), {centre, base - 8})
                        .pivot(gui::Align2::CenterBottom)
                        .constrain_to(v.shrink(8))
                        .show(desk.ctx, [&](gui::Ui& ui) { active_drawing_controls(ui, text_width); });
  desk.layout.occluders.push_back(r.rect);
  return r.rect;
}

void ModelParts::active_drawing_controls(gui::Ui& ui, float text_width) {
  namespace cmd = app::application::command;
  const auto& scene = desk.app.state().reader.shown_model();
  // Read without a check: the caller must have made sure that a scene with an overlay is shown, as
  // active_drawing does.
  const auto& overlay = *scene->overlay;
  std::string name = message(desk.ctx, msg::Plain{"ui-drawing"}), detail;
  const auto& project = desk.app.state().reader.project();
  // Lists the rows again so that the strip shows the same name and number as the panel. If the
  // shown choice is not listed, the general word for a drawing stays as the name.
  for (const auto& row : drawing::listed(scene->choices, project ? &project->rows : nullptr))
    if (row.choice == overlay.choice) {
      name = row.name;
      detail = row.detail;
    }
  const Palette& p = Palette::of(ui);
  std::optional<cmd::RequestDrawing> request;
  ui.horizontal([&](gui::Ui& row) {
    // The icon's place is taken from the layout so that the card spans it.
    const gui::Rect icon = row.allocate_space({20, 28});
    icons::paint_sized(row.painter(), Icon::Document, p.text, icon.min.x, icon.min.y + 8, 20);
    // Puts the text 26 from the icon's left edge, counting the spacing the layout adds itself:
    // with a spacing of 4, 20 + 4 + 2. Wider spacing adds nothing more.
    row.add_space(std::max(26 - 20 - row.spacing().item_spacing.x, 0.0f));
    row.with_layout(gui::Layout::top_down(), [&](gui::Ui& texts) {
      texts.set_width(text_width);
      texts.spacing().item_spacing.y = 0;
      gui::LayoutJob strong{name, gui::FontId{14, gui::FontFamily::Semibold}, p.text, text_width, 1};
      // Laid out before allocating, because the galley gives both the size to reserve and whether
      // the name was shortened and needs the tooltip.
      auto galley = texts.ctx().fonts().layout(strong);
      gui::Response title = texts.allocate(galley->size, gui::Sense::hover());
      texts.painter().galley(title.rect.min, galley, p.text);
      // Accessibility tools get the full name, even when the painted one is shortened.
      texts.describe(title, gui::AccessInfo{gui::Role::Label, name});
      if (galley->elided) tooltip::kestrin_full_value(title, name, 14);
      gui::LayoutJob small{detail, texts.style().font(gui::TextStyle::Small), p.muted_text, text_width, 1};
      auto detail_galley = texts.ctx().fonts().layout(small);
      gui::Rect d = texts.allocate_space(detail_galley->size);
      texts.painter().galley(d.min, detail_galley, p.muted_text);
    });
    gui::separator(row);
    bool cut = overlay.cut;
    if (form_controls::checkbox::checkbox_text(row, cut, message(desk.ctx, msg::Plain{"ui-cut"})).changed)
      request = cmd::RequestDrawing{overlay.choice, std::uint8_t(cut ? 1 : 0)};
    drawing_style().bar_transparency(row);
    form_controls::button::Button clear;
    clear.label = message(desk.ctx, msg::Plain{"ui-clear"});
    clear.id = row.make_id("strip-clear");
    if (clear.ui(row).clicked) request = cmd::RequestDrawing{overlay.choice, 2};
  });
  // Sent once the row is complete; a click on Clear has replaced a cut change from the same frame.
  if (request) desk.dispatch(*request);
}

}  // namespace vornet::ui::model
