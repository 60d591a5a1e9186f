// The export selector: scope tabs, the options of each scope (format and
// output size, range field, sheet list, links), the preview and the footer
// with the export button.
#include <vornet-desk/browser/parts.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/kit/progress.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tabs.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

#include "sheet_export/parts_internal.hpp"

namespace vornet::ui::sheet_export {

namespace selector_detail {

// The rows and the cells inside them share this height, so the painted row and its click areas
// line up.
constexpr float kRowHeight = 30;
// Delay before the next repaint while the details of a sheet are pending. Nothing else has to wake
// the window then, and it is the repaint that polls again.
constexpr double kDetailsRepaint = 0.033;

gui::Color32 detail_colour(const gui::Ui& ui, bool error) {
  const preview_frame::Colours& c = preview_frame::Colours::of(ui.ctx());
  return error ? c.danger : c.secondary;
}

std::string explain(gui::Context& ctx, const app::Failure& f) { return failure::text(ctx, f); }

}  // namespace selector_detail

// Without text this still draws an empty line of the same height, so the controls below do not
// jump when a message comes or goes. The tooltip with the whole text is added only when the line
// had to be shortened.
void detail_line(gui::Ui& ui, const std::optional<std::string>& text, bool error) {
  auto line = kit::line_label(ui, text.value_or(std::string()), gui::FontId{14}, selector_detail::detail_colour(ui, error),
                              ui.available_width(), 18);
  if (text && line.elided) tooltip::kestrin_tooltip(line.response, *text);
}

// `row` is an index into the open project's rows. A stale index, or no project, gives an empty
// string, so callers can draw the result without checking.
std::string ExportInputs::row_label(std::uint64_t row) const {
  const auto& project = desk.app.state().reader.project();
  if (!project || row >= project->rows.size()) return {};
  return browser::row_label(desk.ctx, desk.app, row);
}

std::string ExportInputs::row_title(std::uint64_t row) const {
  const auto& project = desk.app.state().reader.project();
  if (!project || row >= project->rows.size()) return {};
  return kit::row_title(desk.ctx, browser::labels_of(desk.app, row));
}

// The row's own number comes first, then the one in the browser metadata. An empty result makes
// the list drop the number column for that row and show the full label instead.
std::optional<std::string> ExportInputs::identifier(std::uint64_t row) const {
  const auto& project = desk.app.state().reader.project();
  if (!project || row >= project->rows.size()) return std::nullopt;
  if (project->rows[row].number) return project->rows[row].number;
  if (const auto* meta = desk.app.browser_metadata(row)) return meta->number;
  return std::nullopt;
}

// Links are on by default. Switching them off holds only for the document it was done in: with the
// switch set for document 5, a draft of document 6 has its links included again.
bool ExportInputs::links_included() const {
  return !(view.choices.links_off && view.choices.links_off_for == view.draft->document);
}

// Draws the selector once and returns what the footer's buttons asked for. The clicked tab goes
// out through `scope`, while the body and the footer read the scope stored in the draft. The sheet
// details are polled here once and passed to both, so the output line and the export button judge
// the same state.
Action ExportInputs::selector(dialog::Sections& s, Scope& scope) {
  Draft& d = *view.draft;
  std::optional<SheetDetails> details;
  // Details exist only for a draft of exactly one sheet. Otherwise `details` stays empty, which
  // the footer does not hold against an export of several sheets.
  if (auto one = d.single(); one && !d.range_invalid) {
    // Without the details service a default SheetDetails stands in, so the code below needs no
    // separate case for it.
    details = desk.services.sheet_details ? desk.services.sheet_details->poll(*one, d.document) : SheetDetails{};
    // The poll does not wait. Without this request the result could arrive and stay unseen until
    // some input caused a repaint.
    if (details->state == SheetDetails::State::Pending) desk.ctx.request_repaint_after(selector_detail::kDetailsRepaint, "sheet details");
  }
  {
    // The scope tabs stay above the scrolling part, always in reach.
    gui::Ui& ui = s.ui();
    // The last value of the Current entry depends on there being a current sheet; the other two
    // scopes do not need one.
    const std::array<form_controls::TabEntry<Scope>, 3> tabs{{{Scope::Current, msg::Plain{"ui-export-current"}, d.current.has_value()},
                                                                {Scope::Custom, msg::Plain{"ui-export-custom"}, true},
                                                                {Scope::All, msg::Plain{"ui-export-all"}, true}}};
    scope = form_controls::tabs(ui, d.scope, tabs);
    gui::separator(ui);
    kit::gap(ui, 16);
  }
  s.body(gui::Id::from("sheet-export-body"), std::nullopt, [&](gui::Ui& ui) {
    // The body's scroll bar has a column of its own beside the content.
    const float w = ui.available_width();
    // From 520 units on, options and preview stand side by side, below that one above the other.
    // At exactly 520 the left column gets 0.46 * 500 = 230, the gap 20 and the right column the
    // remaining 270.
    if (w >= 520) {
      const float left_w = 0.46f * (w - 20);
      // The height is only generous room to lay the columns out in. `used` collects the height
      // they really take, and that is what the scrolling content ends up with.
      const gui::Rect row = gui::Rect::from_min_size(ui.cursor(), {w, 4096});
      float used = 0;
      ui.child_at({row.min, {row.min.x + left_w, row.max.y}}, gui::Layout::top_down(), [&](gui::Ui& col) {
        col.set_width(left_w);
        col.spacing().item_spacing.x = 8;
        // The minimum height keeps the column from shrinking when a scope has few options, so
        // switching tabs does not change the length of the body much.
        col.set_min_height(3 * col.spacing().item_spacing.y + 318);
        options(col, details);
        used = std::max(used, col.min_rect().height());
      });
      ui.child_at({{row.min.x + left_w + 20, row.min.y}, row.max}, gui::Layout::top_down(), [&](gui::Ui& col) {
        col.set_width(w - left_w - 20);
        preview(col);
        used = std::max(used, col.min_rect().height());
      });
      // The taller column has moved the cursor below both: the content ends there.
      ui.expand_to_include(gui::Rect::from_min_size(row.min, {w, used}));
    } else {
      ui.set_width(w);
      options(ui, details);
      preview(ui);
    }
  });
  return footer(s, details);
}

// Draws the controls of the draft's scope, then the links checkbox where it applies, and last the
// measurement option, which follows in every scope.
void ExportInputs::options(gui::Ui& ui, const std::optional<SheetDetails>& details) {
  gui::Context& ctx = ui.ctx();
  Draft& d = *view.draft;
  switch (d.scope) {
    // PNG reports its size in pixels, PDF its paper size. A sheet can have pixels but no paper
    // size; then the PDF choice shows the paper failure while PNG stays usable, and the footer
    // draws the same distinction.
    case Scope::Current: {
      gui::label(ui, message(ctx, msg::Plain{"ui-export-format"}));
      ui.horizontal([&](gui::Ui& row) {
        for (SheetFormat f : {SheetFormat::Pdf, SheetFormat::Png}) {
          form_controls::button::Button b;
          b.label = f == SheetFormat::Pdf ? "PDF" : "PNG";
          b.min_width = 64;
          b.selected = d.format == f;
          // The format is part of the id, so the two buttons keep separate interaction state.
          b.id = gui::Id::from("export-format").with(std::uint64_t(f));
          if (b.ui(row).clicked) {
            d.format = f;
            ctx.request_repaint("export format");
          }
        }
      });
      // The output line.
      if (!details || details->state == SheetDetails::State::Pending) kit::spinner(ui, 16, message(ctx, msg::Plain{"ui-export-format"}));
      else if (details->state == SheetDetails::State::Failed && details->failure)
        detail_line(ui, selector_detail::explain(ctx, *details->failure), true);
      else if (d.format == SheetFormat::Png)
        detail_line(ui, message(ctx, msg::Size{"ui-export-pixels", details->width, details->height}), false);
      else if (details->paper_mm)
        detail_line(ui, message(ctx, msg::PaperSize{details->paper_mm->first, details->paper_mm->second}), false);
      else if (details->paper_failure)
        detail_line(ui, selector_detail::explain(ctx, *details->paper_failure), true);
      break;
    }
    case Scope::Custom: {
      const gui::Id field_id = gui::Id::from("export-sheet-range");
      ui.horizontal([&](gui::Ui& row) {
        gui::Response label = gui::label(row, message(ctx, msg::Plain{"ui-export-range"}));
        (void)label;
        form_controls::text::TextField field;
        field.hint = message(ctx, msg::Plain{"ui-export-range-example"});
        field.text = &d.range;
        field.id = field_id;
        field.invalid = d.range_invalid;
        // The text stays in the draft as typed, and the range is worked out again only after an
        // edit. A text that cannot be applied therefore remains in the field to be corrected.
        if (field.show(row, row.available_width()).changed) {
          d.apply_range();
          ctx.request_repaint("export range");
        }
      });
      std::optional<std::string> error;
      // The sheet count goes into the message so that it can tell how far a range may reach. While
      // the range is valid `error` stays empty, and detail_line keeps the space free.
      if (d.range_invalid) error = message(ctx, msg::Count{"ui-export-range-invalid", d.sheets.size()});
      detail_line(ui, error, true);
      list(ui);
      break;
    }
    case Scope::All: {
      // Read before the checkbox further down is drawn, so a click there reaches this title and
      // the line below it with the next pass.
      const bool links = links_included();
      const gui::Rect r = ui.allocate_space({ui.available_width(), 32});
      ui.child_at(r, gui::Layout::left_to_right(), [&](gui::Ui& row) {
        style::styled_label(row, style::group_title(message(ctx, msg::Plain{links ? "ui-export-linked-pdf" : "ui-export-bookmarked-pdf"})));
      });
      detail_line(ui, message(ctx, msg::Plain{links ? "ui-export-bookmarks-links" : "ui-export-bookmarks"}), false);
      list(ui);
      break;
    }
  }
  // The choice about links is offered only when the export covers the whole set. This includes the
  // Custom scope once whole_set() holds for its selection.
  if (d.scope != Scope::Current && d.whole_set()) {
    bool ticked = links_included();
    if (form_controls::checkbox::checkbox_text(ui, ticked, message(ctx, msg::Plain{"ui-export-links"})).changed) {
      // The checkbox says "include" while the stored choice says "off", hence the negation. The
      // document is stored with it because links_included() ignores the choice for any other
      // document.
      view.choices.links_off = !ticked;
      view.choices.links_off_for = d.document;
    }
  }
  measurement_option(ui);
}

// Lists the draft's sheets with a number, an optional checkbox, the identifier and the title.
// Ticking a box changes what is exported; clicking the identifier or title changes only what is
// previewed.
void ExportInputs::list(gui::Ui& ui) {
  gui::Context& ctx = ui.ctx();
  Draft& d = *view.draft;
  const preview_frame::Colours& c = preview_frame::Colours::of(ctx);
  gui::Frame frame{gui::Margin::same(6), gui::Rounding::same(4), {}, {}, gui::Stroke{1, c.border}};
  frame.show(ui, [&](gui::Ui& in) {
    in.set_width(in.available_width());
    // The document is part of the id, so the scroll position of one document is not carried over
    // to another.
    gui::ScrollArea{gui::Id::from("export-sheets").with(d.document), 226}.show(in, [&](gui::Ui& rows) {
      // The same choice as in preview(), so the highlighted row is the sheet in the picture.
      const std::uint64_t previewed = d.scope == Scope::Current && d.current ? *d.current : d.preview;
      for (std::size_t pos = 0; pos < d.sheets.size(); ++pos) {
        // `pos` is the place in the draft's list and `row` the index into the project. The
        // selection works with positions, while the preview and the labels work with rows; mixing
        // them up would tick or show the wrong sheet.
        const std::uint64_t row = d.sheets[pos];
        const gui::Rect r = rows.allocate_space({rows.available_width(), selector_detail::kRowHeight});
        // The space is taken before this test, so rows out of view still count for the scroll
        // height but cost no text layout.
        if (!r.intersects(rows.clip_rect())) continue;
        // The background has to be painted before the cells, or it would cover them.
        form_controls::list_row::paint(rows, r, {row == previewed, false, form_controls::Pointer::Idle});
        rows.child_at(gui::Rect{{r.min.x + 6, r.min.y}, {r.max.x - 6, r.max.y}}, gui::Layout::left_to_right(), [&](gui::Ui& line) {
          // The cells use the same names in each row, so the position must be mixed in to keep
          // their ids apart.
          line.push_id(std::to_string(pos), [&](gui::Ui& cell) {
            kit::line_label(cell, std::to_string(pos + 1), gui::FontId{14}, c.secondary, 28, selector_detail::kRowHeight);
            const std::string title = row_title(row);
            if (d.scope == Scope::Custom) {
              bool on = d.selected.contains(pos);
              gui::Response box = form_controls::checkbox::checkbox_text(cell, on, "");
              // The visible checkbox has no text of its own. This gives it the sheet's title for
              // assistive technology, along with its ticked state.
              cell.describe(box, gui::AccessInfo{gui::Role::CheckBox, title, {}, true, on});
              if (box.changed) {
                d.check(pos, on);
                ctx.request_repaint("export selection");
              }
            }
            // With an identifier the row has two click areas, number and title. Without one the
            // title cell takes the full width and shows the complete label.
            const auto id = identifier(row);
            const std::string label = row_label(row);
            std::vector<gui::Response> clicks;
            if (id) {
              gui::Response ir = cell.allocate_with_id(cell.make_id("identifier"), {66, selector_detail::kRowHeight}, gui::Sense::click_());
              kit::paint_line(cell.painter(), {ir.rect.min.x, ir.rect.center().y}, *id, gui::FontId{14}, c.text, 66);
              clicks.push_back(ir);
            }
            gui::Response tr = cell.allocate_with_id(cell.make_id("title"), {cell.available_width(), selector_detail::kRowHeight}, gui::Sense::click_());
            cell.describe(tr, gui::AccessInfo{gui::Role::ListItem, id ? title : label, {}, true, row == previewed});
            kit::paint_line(cell.painter(), {tr.rect.min.x, tr.rect.center().y}, id ? title : label, gui::FontId{14}, c.text,
                            tr.rect.width());
            tooltip::kestrin_tooltip(tr, label);
            clicks.push_back(tr);
            // Both cells do the same, so a click on either one selects the sheet for the preview.
            for (const auto& k : clicks) {
              if (focus::visible(k)) focus::paint_ring(cell.painter(), k.rect);
              if (k.clicked) {
                // The highlight and possibly the picture were already drawn with the old row, so
                // another repaint is needed to show the new one.
                d.preview = row;
                ctx.request_repaint("export preview");
              }
            }
          });
        });
      }
    });
  });
}

// Shows the current sheet in the Current scope and otherwise the row last picked in the list.
void ExportInputs::preview(gui::Ui& ui) {
  Draft& d = *view.draft;
  const std::uint64_t row = d.scope == Scope::Current && d.current ? *d.current : d.preview;
  // The picture takes 36 percent of the content height up to a limit: 600 gives 216, while 900
  // would give 324 and is held at 278. The lower bound of 1 below keeps the allocated rectangle
  // from having no height.
  const float h = std::min(0.36f * desk.content_area.height(), 278.0f);
  const gui::Rect r = ui.allocate_space({ui.available_width(), std::max(h, 1.0f)});
  // Measurements are drawn on top only when there is a picture to place them on and the export
  // will contain them, so the preview agrees with the result.
  if (const auto image = view.previews.content_preview(desk, ui, r, row); image && measurements_included())
    preview_measurements(ui, row, *image);
  kit::line_label(ui, row_label(row), gui::FontId{16, gui::FontFamily::Semibold}, ui.visuals().text_color(),
                  ui.available_width(), 24, 16);
}

// First settles the label, whether the export can start and what prevents it, then draws the two
// sides. Export wins should both buttons report a click in one pass.
Action ExportInputs::footer(dialog::Sections& s, const std::optional<SheetDetails>& details) {
  gui::Context& ctx = desk.ctx;
  const Draft& d = *view.draft;
  const std::size_t covered = d.occurrences().size();
  const auto one = d.single();
  std::string label;
  // The format chosen in the Current scope stays in the draft after a change of tab. The scope is
  // therefore tested too: one sheet in the Custom scope is labelled as PDF even if PNG was chosen
  // before.
  if (one && !(d.scope == Scope::Custom && d.range_invalid))
    label = message(ctx, msg::Plain{d.scope == Scope::Current && d.format == SheetFormat::Png ? "ui-export-png" : "ui-export-pdf"});
  else if (d.whole_set()) label = message(ctx, msg::Count{"ui-export-set-action", covered});
  else label = message(ctx, msg::Count{"ui-export-subset-action", covered});
  // A range error blocks the button only in the Custom scope, the one with the range field.
  bool enabled = covered > 0 && !(d.scope == Scope::Custom && d.range_invalid);
  std::optional<app::Failure> problem;
  // Only a single sheet has to wait for its details. A set can be started without them.
  if (enabled && one) {
    if (!details || details->state != SheetDetails::State::Ready) {
      enabled = false;
      // While the details are pending there is normally nothing to explain, so the button is just
      // disabled.
      if (details && details->failure) problem = details->failure;
    } else if (!details->paper_mm) {
      // Without a paper size a PDF page cannot be offered, but PNG needs only pixels. The same
      // sheet can thus be exported as PNG from the Current scope and be blocked when it is the one
      // sheet of a Custom range.
      enabled = d.scope == Scope::Current && d.format == SheetFormat::Png;
      problem = details->paper_failure;
    }
  }
  bool save = false, close = false;
  s.footer(
      [&](gui::Ui& left) {
        // In the Current scope the output line already gives the reason. The Custom scope has no
        // such line, so the reason goes beside the buttons.
        if (d.scope == Scope::Custom && !d.range_invalid && one && problem) {
          auto l = kit::line_label(left, selector_detail::explain(ctx, *problem), gui::FontId{14},
                                   preview_frame::Colours::of(ctx).danger, left.available_width(), 20);
          tooltip::kestrin_tooltip(l.response, failure::summary(ctx, *problem));
        }
      },
      [&](gui::Ui& right) {
        form_controls::button::Button cancel;
        cancel.label = message(ctx, msg::Plain{"ui-cancel"});
        cancel.id = gui::Id::from("export-cancel");
        close = cancel.ui(right).clicked;
        form_controls::button::Button go;
        go.label = label;
        go.tone = form_controls::ButtonTone::Primary;
        // The button asks for 60 percent of the width left, up to 272: 400 gives 240, and 500
        // would give 300 and is held at 272.
        go.min_width = std::min(0.6f * right.available_width(), 272.0f);
        go.id = gui::Id::from("export-go");
        // A scope of its own limits the disabled state to this button, so Cancel stays usable.
        right.scope([&](gui::Ui& b) {
          b.set_enabled(enabled);
          gui::Response r = go.ui(b);
          tooltip::kestrin_tooltip(r, label);
          save = r.clicked && enabled;
        });
      });
  return save ? Action::Save : close ? Action::Close : Action::None;
}

}  // namespace vornet::ui::sheet_export
