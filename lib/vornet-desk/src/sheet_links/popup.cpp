// The sheet-link popup: the floating card beside an activated link mark with
// its destination (title, subtitle, preview with the linked area) and the
// "Open in 2D" and "Show in 3D" split buttons, or one row per link when the
// mark stands for several; and the header row the sheet's cards share.
#include "sheet_links/marks.hpp"

#include <gui/widgets.hpp>
#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/split_button.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <cmath>

#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::sheet_links {

namespace cmd = app::application::command;
namespace links = view::sheet::links;
using form_controls::split_button::MenuItem;
using form_controls::split_button::SplitButton;
using form_controls::split_button::SplitOutcome;

namespace popup_detail {
// The size used to place the card while the context has no rectangle for it yet.
constexpr gui::Vec2 kPlaceholder{320, 260};
constexpr float kCardWidth = 296;
constexpr float kPopupMargin = 8;
constexpr float kMinRowsHeight = 50;  // one row stays in view however low the canvas

// What one split button offers. The default value is an enabled button with no menu, and `{{},
// false}` is a disabled one; the content code relies on both short forms.
struct Action {
  std::vector<MenuItem> items;
  bool enabled = true;
};
// One link in the card for several links. `open` and `show` enable the two icon buttons, and the
// text is faded when both are false.
struct Row {
  std::string title, subtitle;
  bool open = false, show = false;
};
// All that the card shows, gathered before it is placed and drawn. `rows_form` selects the layout:
// with it the card uses `rows`, without it the actions, preview and fraction.
struct Content {
  bool rows_form = false;
  std::string title, subtitle;
  Action open, show;
  // Left, top, right and bottom as parts of the page, measured from its top left corner.
  std::optional<std::array<float, 4>> fraction;
  std::optional<std::uint64_t> preview;  // the destination sheet's row
  std::vector<Row> rows;
};
enum class Kind : std::uint8_t { Close, OpenIn2d, ShowIn3d, RowOpen, RowShow };
// The user's pick, recorded while the card is drawn and acted on afterwards. `outcome` counts for
// the two split buttons and `row` for the two row kinds.
struct Choice {
  Kind kind = Kind::Close;
  SplitOutcome outcome;
  std::size_t row = 0;
};

// Used to disable the 3D actions when the open project has no available model; no project counts
// as none.
bool any_model(const Application& app) {
  const auto& project = app.state().reader.project();
  if (!project) return false;
  for (const auto& r : project->rows)
    if (r.kind == app::reader::Row::Kind::Model && r.available) return true;
  return false;
}

// While the ranking is absent or still running, the button stays enabled without a menu, and
// pressing it sends no model. A failed ranking or one without candidates disables it, and a single
// candidate needs no menu.
Action model_action(const app::application::RankingState* ranking) {
  if (!ranking) return {};
  if (std::holds_alternative<app::application::RankingState::Running>(ranking->state)) return {};
  if (std::holds_alternative<app::application::RankingState::Failed>(ranking->state)) return {{}, false};
  const auto& r = std::get<view::show::Ranking>(ranking->state);
  if (r.candidates.empty()) return {{}, false};
  if (r.candidates.size() == 1) return {};
  Action a;
  // Menu entries keep the order of the candidates, because the index that comes back is used
  // directly on that list.
  for (std::size_t i = 0; i < r.candidates.size(); ++i) a.items.push_back({r.candidates[i].name, r.chosen == i});
  return a;
}

// Turns the frame, given as left, bottom, right, top with y upwards, into page fractions with y
// downwards. On paper 800 by 600, the frame 200, 150, 600, 450 becomes 0.25, 0.25, 0.75, 0.75.
// Paper sizes that are not finite and positive, or a frame value that is not finite, give nothing.
std::optional<std::array<float, 4>> page_fraction(const document::links::DestinationDrawing& d) {
  const auto* frame = std::get_if<std::array<double, 4>>(&d.frame);
  const double w = d.paper.width, h = d.paper.height;
  if (!frame || !(std::isfinite(w) && w > 0 && std::isfinite(h) && h > 0)) return std::nullopt;
  for (double v : *frame)
    if (!std::isfinite(v)) return std::nullopt;
  // Values may run past the page by its own size, so the caller can still tell an area beyond the
  // edge; it clamps to the page itself.
  auto c = [](double v) { return float(std::clamp(v, -1.0, 2.0)); };
  const auto& [l, b, r, t] = *frame;
  return std::array<float, 4>{c(l / w), c(1 - t / h), c(r / w), c(1 - b / h)};
}

// The destination sheets of a region: primary first, then the others.
std::vector<std::uint64_t> link_sheets(const links::Region& region) {
  // The menu is filled from this list and the chosen index is applied to it again later, so the
  // order must be the same for both uses.
  std::vector<std::uint64_t> out;
  for (const auto& d : region.sheets()) out.push_back(d.page.entry);
  return out;
}

// The sheet's text, followed by its parent's when it has one. A missing row gives an empty label;
// the caller still adds the entry, which keeps menu indices in step with the sheets.
std::string sheet_choice_label(gui::Context& ctx, const Application& app, std::uint64_t entry) {
  const auto* row = row_at(app, entry);
  if (!row) return {};
  std::string label = row_text(ctx, app, entry);
  if (row->parent) label += " · " + row_text(ctx, app, *row->parent);
  return label;
}

// An empty name counts as none, so callers neither join an empty part nor skip their fallback.
std::optional<std::string> own_label(const document::links::Destination& d) {
  if (d.drawing && d.drawing->name && !d.drawing->name->empty()) return d.drawing->name;
  return std::nullopt;
}

gui::Color32 faded(const gui::Ui& ui) { return Palette::of(ui).muted_text.gamma_multiply(0.55f); }

std::optional<Kind> row_ui(gui::Ui& ui, const Row& row) {
  std::optional<Kind> out;
  const Palette& p = Palette::of(ui);
  const bool none = !row.open && !row.show;
  ui.horizontal([&](gui::Ui& line) {
    line.set_min_height(50);
    // Keeps 80 points free at the right for the two icon buttons, but never lets the text go below
    // 40.
    const float text_w = std::max(line.available_width() - 80, 40.0f);
    line.child_at(gui::Rect::from_min_size(line.cursor() + gui::Vec2{0, 6}, {text_w, 44}), gui::Layout::top_down(),
                  [&](gui::Ui& col) {
                    col.spacing().item_spacing.y = 0;
                    gui::label(col, row.title, none ? faded(col) : p.text);
                    if (!row.subtitle.empty()) gui::label(col, row.subtitle, none ? faded(col) : p.muted_text, gui::FontId{12});
                  });
    // The line fills from the right, so the button added first, for 3D, ends up at the outer edge.
    line.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& actions) {
      auto icon_button = [&](Icon icon, std::string_view tip, bool enabled) {
        form_controls::button::Button b;
        b.label = message(actions.ctx(), msg::Plain{tip});
        b.icon = icon;
        b.icon_only = true;
        b.tone = form_controls::ButtonTone::Quiet;
        bool clicked = false;
        // The scope limits `set_enabled` to this one button; without it a disabled 3D button would
        // also switch off the next one.
        actions.scope([&](gui::Ui& s) {
          s.set_enabled(enabled);
          clicked = tooltip::kestrin_tooltip(b.ui(s), b.label).clicked;
        });
        return clicked;
      };
      if (icon_button(Icon::Cube, "ui-show-in-3d", row.show)) out = Kind::RowShow;
      if (icon_button(Icon::Document, "ui-open-in-2d", row.open)) out = Kind::RowOpen;
    });
  });
  return out;
}
}  // namespace popup_detail

namespace ppd = popup_detail;

bool card_header(gui::Ui& ui, Icon icon, std::string_view title, std::string_view subtitle, gui::FontId title_font) {
  const Palette& p = Palette::of(ui);
  bool closed = false;
  ui.horizontal([&](gui::Ui& row) {
    gui::Rect box = row.allocate_space({20, 34});
    icons::paint_sized(row.painter(), icon, p.text, box.min.x, box.min.y, 20);
    row.add_space(8);
    // Leaves 32 points for the close button and 8 for the gap, with at least 40 for the text.
    const float w = std::max(row.available_width() - 32 - 8, 40.0f);
    row.child_at(gui::Rect::from_min_size(row.cursor(), {w, 34}), gui::Layout::top_down(), [&](gui::Ui& col) {
      col.set_width(w);
      col.spacing().item_spacing.y = 0;
      gui::label(col, title, p.text, title_font);
      if (!subtitle.empty()) gui::label(col, subtitle, p.muted_text, gui::FontId{12});
    });
    form_controls::button::Button close;
    close.label = message(row.ctx(), msg::Plain{"ui-close"});
    close.icon = Icon::Close;
    close.icon_only = true;
    close.tone = form_controls::ButtonTone::Quiet;
    closed = tooltip::kestrin_tooltip(close.ui(row), close.label).clicked;
  });
  return closed;
}

void card_separator(gui::Ui& ui) {
  gui::Rect strip = ui.allocate_space({ui.available_width(), 1});
  ui.painter().line_segment({strip.min.x, strip.center().y}, {strip.max.x, strip.center().y}, {1, Palette::of(ui).divider});
}

// Ends the activation and, when asked, first puts focus back on the mark by the link's first
// region. That has to come before the clearing below, which removes both records it reads. Without
// a sheet key the stored focus is dropped instead.
void Marks::close_link_popup(bool restore_focus) {
  if (restore_focus) {
    auto link = app::application::activated_link(desk.app);
    auto key = sheet_key();
    if (link && !link->regions.empty() && view.activated && !view.activated->second.empty())
      view.focused = key ? std::optional(FocusedMark{*key, MarkKey{MarkKey::Kind::Link, view.activated->second.front()}})
                         : std::nullopt;
  }
  desk.dispatch(cmd::ClearActivatedLink{});
  // With the record gone, activating the same link again counts as new and asks for its models
  // again.
  view.activated.reset();
}

// Takes Escape only while a link is activated. The canvas gets keyboard focus back because the
// restored mark is shown as focused only while the canvas has it.
bool Marks::link_popup_escape() {
  if (!app::application::activated_link(desk.app)) return false;
  desk.ctx.request_focus(gui::Id::from("plan-canvas"));
  close_link_popup(true);
  return true;
}

// Runs once a frame: it notes a change of activated link, gathers the content, places the card
// beside its mark, draws it, and acts on the choice last. The early returns skip the card for this
// frame but leave the link activated.
void Marks::link_popup() {
  gui::Context& ctx = desk.ctx;
  auto link = app::application::activated_link(desk.app);
  if (!link) {
    view.activated.reset();
    return;
  }
  auto s = shown(desk.app);
  const auto& sl_all = s ? s->data->links : nullptr;
  std::vector<std::uint64_t> regions = desk.app.state().activated_links.value_or(std::vector<std::uint64_t>{});
  const auto pair = std::pair{link->sheet, regions};
  // Comparing with the recorded pair makes this run once per activation instead of in each frame.
  // Models are ranked only for a single link that has a drawing, in a project with an available
  // model.
  if (!view.activated || *view.activated != pair) {
    if (regions.size() == 1 && sl_all && regions[0] < sl_all->regions.size()) {
      const auto* d = std::get_if<document::links::Destination>(&sl_all->regions[regions[0]].destination);
      if (d && d->drawing && ppd::any_model(desk.app)) desk.dispatch(cmd::RankLinkModels{link->sheet, regions[0]});
    }
    view.activated = pair;
  }
  if (!s) return;
  const auto& sl = *s->data->links;
  // The regions may not fit the table now shown. One index out of range stops the card, so the
  // code below can index without checking.
  for (auto r : regions)
    if (r >= sl.regions.size()) return;
  if (regions.empty()) return;

  ppd::Content content;
  if (regions.size() == 1) {
    const links::Region& region = sl.regions[regions[0]];
    if (const auto* d = std::get_if<document::links::Destination>(&region.destination)) {
      content.title = row_text(ctx, desk.app, d->page.entry);
      std::vector<std::string> parts;
      if (const auto* row = row_at(desk.app, d->page.entry); row && row->parent)
        parts.push_back(row_text(ctx, desk.app, *row->parent));
      if (auto own = ppd::own_label(*d)) parts.push_back(*own);
      for (std::size_t i = 0; i < parts.size(); ++i) content.subtitle += (i ? " · " : "") + parts[i];
      content.preview = d->page.entry;
      if (d->drawing) content.fraction = ppd::page_fraction(*d->drawing);
      const auto sheets = ppd::link_sheets(region);
      // A single destination gets no menu. With two or more, the primary sheet comes first and is
      // the ticked one.
      if (sheets.size() >= 2)
        for (std::size_t i = 0; i < sheets.size(); ++i)
          content.open.items.push_back({ppd::sheet_choice_label(ctx, desk.app, sheets[i]), i == 0});
      // Without a drawing or an available model, 3D is off at once; otherwise the state of the
      // ranking decides.
      if (!d->drawing || !ppd::any_model(desk.app)) content.show = {{}, false};
      else content.show = ppd::model_action(app::application::sheet_link_models(desk.app, link->sheet, regions[0]));
    } else {
      content.title = message(ctx, msg::Plain{"ui-sheet-link"});
      content.subtitle = message(ctx, msg::Text{"ui-sheet-link-on", row_text(ctx, desk.app, link->sheet)});
      // A link without a destination still gets a card, which names the sheet it is on and has
      // both buttons disabled.
      content.open = content.show = {{}, false};
    }
  } else {
    content.rows_form = true;
    content.title = message(ctx, msg::Count{"ui-sheet-links-here", regions.size()});
    content.subtitle = message(ctx, msg::Plain{"ui-sheet-link-choose"});
    for (auto r : regions) {
      const auto* d = std::get_if<document::links::Destination>(&sl.regions[r].destination);
      if (!d) {
        // Links without a destination keep a row, because a row's number is used later as the
        // index into `regions`.
        content.rows.push_back({message(ctx, msg::Plain{"ui-sheet-link"}), {}, false, false});
        continue;
      }
      ppd::Row row{row_text(ctx, desk.app, d->page.entry), {}, true, d->drawing.has_value() && ppd::any_model(desk.app)};
      // The drawing's own name is preferred as subtitle, and the parent's text stands in when
      // there is none.
      if (auto own = ppd::own_label(*d)) row.subtitle = *own;
      else if (const auto* pr = row_at(desk.app, d->page.entry); pr && pr->parent) row.subtitle = row_text(ctx, desk.app, *pr->parent);
      content.rows.push_back(std::move(row));
    }
  }

  auto at = sheet::current(desk);
  if (!at || !at->usable()) return;
  const auto items = link_items(*at);
  const Item* anchor_item = nullptr;
  // Looks for the mark with exactly the activated regions first. If the marks are grouped
  // differently now, the next loop takes any link mark holding the first region, so a card for
  // regions 2 and 5 can stand beside a mark for 2 alone.
  for (const auto& it : items)
    if (!it.key && it.regions == std::vector<std::size_t>(regions.begin(), regions.end())) {
      anchor_item = &it;
      break;
    }
  if (!anchor_item)
    for (const auto& it : items)
      if (!it.key && std::find(it.regions.begin(), it.regions.end(), regions[0]) != it.regions.end()) {
        anchor_item = &it;
        break;
      }
  // With no mark to stand beside, the card is not drawn, though the link stays activated.
  if (!anchor_item) return;
  const gui::Rect a = screen_bounds(*at, sl, *anchor_item);
  const gui::Id area_id = gui::Id::from("sheet-link-popup");
  const gui::Vec2 size = ctx.area_rect(area_id).value_or(gui::Rect::from_min_size({}, ppd::kPlaceholder)).size();
  const gui::Rect c = at->canvas;
  float y = std::min(a.min.y, c.max.y - ppd::kPopupMargin - size.y);
  const float right = a.max.x + ppd::kPopupMargin, left = a.min.x - ppd::kPopupMargin - size.x;
  // Prefers the right of the mark, then the left, then as far right as the canvas allows. With a
  // canvas from 0 to 1000 and a card 296 wide, a mark from 600 to 650 puts it at 658, since it
  // ends at 954. A mark from 800 to 850 would push it past 992, so it goes left to 496.
  float x = right + size.x <= c.max.x - ppd::kPopupMargin ? right
            : left >= c.min.x + ppd::kPopupMargin       ? left
                                                          : std::min(right, c.max.x - ppd::kPopupMargin - size.x);
  // Applied last, so a card too large for the canvas keeps its left and top edges in view and runs
  // over at the right or bottom.
  x = std::max(x, c.min.x + ppd::kPopupMargin);
  y = std::max(y, c.min.y + ppd::kPopupMargin);
  // Taken and reset in one step, so the request applies to this card alone and does not linger
  // when there is nothing to focus.
  const bool focus_request = std::exchange(view.focus_request, false);
  const gui::Id open_id = area_id.with("open-2d"), show_id = area_id.with("show-3d");
  std::optional<ppd::Choice> choice;
  gui::Response card = floating::Floating::make(area_id, {x, y}).width(ppd::kCardWidth).show(ctx, [&](gui::Ui& ui) {
    ui.spacing().item_spacing = {8, 10};
    if (content.rows_form) {
      if (card_header(ui, Icon::Layers, content.title, content.subtitle)) {
        choice = ppd::Choice{ppd::Kind::Close};
        return;
      }
      // A spot with many links would make a card taller than the canvas, and
      // the rows past its bottom edge could not be reached: the rows scroll
      // within what the canvas leaves below the header, the card's frame
      // margin (the same above and below) included.
      const float margin = ui.max_rect().min.y - y;
      // With a canvas 600 high, a frame margin of 12 and the rows starting 72 below the card's
      // top, this gives 600 - 16 - 72 - 12 = 500.
      const float room = c.height() - 2 * ppd::kPopupMargin - (ui.available_rect().min.y - y) - margin;
      gui::ScrollArea{area_id.with("rows"), std::max(room, ppd::kMinRowsHeight)}.show(ui, [&](gui::Ui& list) {
        list.spacing().item_spacing.y = 0;
        for (std::size_t k = 0; k < content.rows.size(); ++k) {
          if (k) card_separator(list);
          // The row number goes into the id, so the equal buttons of different rows do not share
          // one.
          list.push_id(area_id.with(std::uint64_t(k)), [&](gui::Ui& r) {
            if (auto act = ppd::row_ui(r, content.rows[k]))
              choice = ppd::Choice{*act == ppd::Kind::RowOpen ? ppd::Kind::RowOpen : ppd::Kind::RowShow, {}, k};
          });
        }
      });
      return;
    }
    const bool closed = card_header(ui, Icon::Document, content.title, content.subtitle);
    if (content.preview) {
      const gui::Rect box = ui.allocate_space({ui.available_width(), 148});
      const auto image = link_preview(desk, previews, ui, box, *content.preview);
      // The area is marked only on a picture that is actually shown, and only when its edges are
      // in order.
      if (auto f = content.fraction; f && image && (*f)[0] < (*f)[2] && (*f)[1] < (*f)[3]) {
        auto map = [&](float v, float lo, float hi) { return lo + (hi - lo) * std::clamp(v, 0.0f, 1.0f); };
        const gui::Rect i = *image;
        const gui::Rect h{{map((*f)[0], i.min.x, i.max.x), map((*f)[1], i.min.y, i.max.y)},
                          {map((*f)[2], i.min.x, i.max.x), map((*f)[3], i.min.y, i.max.y)}};
        // Clamping flattens an area wholly off the page: edges at 1.2 and 1.5 both become 1,
        // leaving no width. Such areas, and those under a point, are not drawn.
        if (h.width() >= 1 && h.height() >= 1)
          ui.painter().with_clip_rect(ui.clip_rect().intersect(i)).rect(h, gui::Rounding::same(1), {0, 93, 99, 147},
                                                                        {1.5f, gui::Color32::rgb(3, 110, 120)},
                                                                        gui::StrokeKind::Middle);
      }
    }
    if (closed) {
      choice = ppd::Choice{ppd::Kind::Close};
      return;
    }
    ui.horizontal([&](gui::Ui& row) {
      const float w = row.available_width() - 8;
      SplitButton open{msg::Plain{"ui-open-in-2d"}, msg::Plain{"ui-sheet-link-choose-sheet"}, content.open.items, open_id,
                       w / 2, Icon::Document, form_controls::ButtonTone::Secondary, content.open.enabled};
      SplitButton show{msg::Plain{"ui-show-in-3d"}, msg::Plain{"ui-sheet-link-choose-model"}, content.show.items, show_id,
                       w / 2, Icon::Cube, form_controls::ButtonTone::Primary, content.show.enabled};
      // Both buttons are drawn before either outcome is looked at, so a pick on the first does not
      // make the second vanish for a frame.
      const SplitOutcome o = open.show(row);
      const SplitOutcome sh = show.show(row);
      if (o.kind != SplitOutcome::Kind::None) choice = ppd::Choice{ppd::Kind::OpenIn2d, o};
      else if (sh.kind != SplitOutcome::Kind::None) choice = ppd::Choice{ppd::Kind::ShowIn3d, sh};
    });
  });
  desk.layout.occluders.push_back(card.rect);
  // The row layout has no such button, and a disabled one is not given focus.
  if (focus_request && !content.rows_form && content.open.enabled) ctx.request_focus(open_id);
  if (!choice) {
    // The press position is tested, so a drag that starts in the card and ends outside does not
    // close it. A release over a link mark is left alone, since that mark may have just been
    // activated, and so is one made while a menu is open. Focus is not moved back to the mark.
    const auto pointer = ctx.press_pos();
    if (ctx.pointer_released() && pointer && !card.rect.contains(*pointer) &&
        !view.hovered_regions && !ctx.any_popup_open())
      close_link_popup(false);
    return;
  }
  const std::uint64_t sheet_row = link->sheet;
  // Sends the command while the link is still activated, then clears the activation and its
  // record, which closes the card without touching the stored mark.
  auto follow = [&](app::application::Command c) {
    desk.dispatch(std::move(c));
    desk.dispatch(cmd::ClearActivatedLink{});
    view.activated.reset();
  };
  switch (choice->kind) {
    case ppd::Kind::Close:
      ctx.request_focus(gui::Id::from("plan-canvas"));
      close_link_popup(true);
      break;
    case ppd::Kind::OpenIn2d:
      if (choice->outcome.kind == SplitOutcome::Kind::Primary) follow(cmd::FollowSheetLink{sheet_row, regions[0]});
      else {
        const auto sheets = ppd::link_sheets(sl.regions[regions[0]]);
        // The sheets come from the table of the shown sheet, so the choice is applied only if the
        // link belongs to that sheet and the index is within the list.
        if (choice->outcome.index < sheets.size() && s->key.sheet == sheet_row)
          follow(cmd::FollowSheetLinkTo{sheet_row, regions[0], sheets[choice->outcome.index]});
      }
      break;
    case ppd::Kind::ShowIn3d:
      // The main part of the button names no model; a menu choice names the candidate picked.
      if (choice->outcome.kind == SplitOutcome::Kind::Primary) follow(cmd::ShowLinkIn3d{sheet_row, regions[0], std::nullopt});
      else if (const auto* ranking = app::application::sheet_link_models(desk.app, sheet_row, regions[0])) {
        // The ranking is read again here, so its state and the index are checked before use. A
        // choice that no longer fits does nothing, and the card stays open.
        if (const auto* r = std::get_if<view::show::Ranking>(&ranking->state); r && choice->outcome.index < r->candidates.size())
          follow(cmd::ShowLinkIn3d{sheet_row, regions[0], r->candidates[choice->outcome.index].model});
      }
      break;
    case ppd::Kind::RowOpen:
      // Row numbers match `regions` because the content holds one row per region in the same
      // order.
      if (choice->row < regions.size()) follow(cmd::FollowSheetLink{sheet_row, regions[choice->row]});
      break;
    case ppd::Kind::RowShow:
      if (choice->row < regions.size()) follow(cmd::ShowLinkIn3d{sheet_row, regions[choice->row], std::nullopt});
      break;
  }
}

}  // namespace vornet::ui::sheet_links
