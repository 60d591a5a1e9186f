// The element information card body: header, separator, scrolling body with
// the inspection state and technical details, and the optional footer.
#include <vornet-desk/element_info/panel.hpp>

#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include "vornet-l10n/interface.hpp"

namespace vornet::ui::element_info {

namespace panel_detail {

using form_controls::button::Button;

constexpr gui::FontId kRowFont{12, gui::FontFamily::Proportional};
constexpr float kLabelColumn = 112;

std::string text_of(gui::Context& ctx, std::string_view id) { return message(ctx, msg::Plain{id}); }

// The label is also the tooltip, and the salt gives the button its own id within the parent.
bool icon_button(gui::Ui& ui, std::string_view label_id, Icon icon, std::string_view salt) {
  Button b;
  b.label = text_of(ui.ctx(), label_id);
  b.icon_only = true;
  b.tone = form_controls::ButtonTone::Quiet;
  b.icon = icon;
  b.id = ui.make_id(salt);
  gui::Response r = b.ui(ui);
  tooltip::kestrin_tooltip(r, b.label);
  return r.clicked;
}

// A 1-point divider line across the middle of a full-width strip.
void divider(gui::Ui& ui) {
  gui::Rect strip = ui.allocate_space({ui.available_width(), 1});
  float y = strip.center().y;
  ui.painter().line_segment({strip.min.x, y}, {strip.max.x, y}, gui::Stroke{1, Palette::of(ui).divider});
}

// Draws the title row and returns the button pressed in this frame, if there was one. Back is
// tested before Close.
std::optional<PanelChoice> header(gui::Ui& ui, const Panel& panel) {
  const Palette& p = Palette::of(ui);
  bool back = false, close = false;
  ui.horizontal([&](gui::Ui& row) {
    if (panel.back) back = icon_button(row, "ui-back-to-list", Icon::ArrowLeft, "back");
    else {
      // The icon centred in a 20 by 34 box, in the text colour.
      const gui::Rect box = row.allocate_space({20, 34});
      icons::paint_sized(row.painter(), Icon::Cube, p.text, box.min.x, box.min.y + 7, 20);
    }
    const float gap = row.spacing().item_spacing.x;
    // Keeps the gap, 32 points and a further 8 free beside the text: with 300 points left and a
    // gap of 8 the text gets 252. It never falls below 40, however narrow the row.
    const float text_width = std::max(row.available_width() - gap - 32 - 8, 40.0f);
    const gui::Vec2 column{row.cursor().x + gap, row.cursor().y};
    row.child_at(gui::Rect::from_min_size(column, {text_width, 40}), gui::Layout::top_down(), [&](gui::Ui& col) {
      // Without spacing the 20-point title and the 18-point subtitle fit the column's height of
      // 40.
      col.spacing().item_spacing.y = 0;
      gui::Response t = kit::line_label(col, panel.title, gui::FontId{14, gui::FontFamily::Semibold}, p.text, text_width,
                                        20, 14)
                            .response;
      col.describe(t, gui::AccessInfo{gui::Role::Label, panel.title});
      kit::line_label(col, panel.subtitle, gui::FontId{12, gui::FontFamily::Proportional}, p.muted_text, text_width, 18,
                      12);
    });
    // Laid out from the right, so the close button sits at the row's far edge whatever the title's
    // length.
    row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) { close = icon_button(right, "ui-close", Icon::Close, "close"); });
  });
  if (back) return choice::Back{};
  if (close) return choice::Close{};
  return std::nullopt;
}

void property_heading(gui::Ui& ui, std::string_view text) { gui::label(ui, text, Palette::of(ui).text, kRowFont); }

// A clickable text in the link colour with its address as tooltip; true when activated.
bool hyperlink(gui::Ui& ui, const Segment& s) {
  // The text is laid out first because its measured size decides the area that takes the click.
  // The segment must have an address, since it is read below without a test.
  gui::LayoutJob job;
  job.text = s.text;
  job.font = ui.style().font(gui::TextStyle::Body);
  job.color = ui.visuals().hyperlink_color;
  job.wrap_width = ui.available_width();
  auto g = ui.ctx().fonts().layout(job);
  // The id is made from address and text together, so two links to one address stay apart when
  // their texts differ.
  gui::Response r = ui.allocate_with_id(ui.make_id(*s.address).with(s.text), g->size, gui::Sense::click_());
  ui.describe(r, gui::AccessInfo{gui::Role::Link, s.text, *s.address});
  ui.painter().galley(r.rect.min, g);
  // The underline also appears on keyboard focus, so the link can be found without a pointer.
  if (r.hovered || r.has_focus)
    ui.painter().line_segment({r.rect.min.x, r.rect.max.y}, r.rect.max, gui::Stroke{1, ui.visuals().hyperlink_color});
  if (r.hovered) ui.ctx().set_cursor(gui::CursorIcon::PointingHand);
  tooltip::kestrin_tooltip(r, *s.address);
  return r.clicked;
}

// Draws one value, with its links, and returns the address of the link clicked in this frame.
std::optional<std::string> property_value(gui::Ui& ui, std::string_view value) {
  std::vector<Segment> segments = value_segments(value);
  // An empty value yields no segments; one empty segment lets the code below read the front safely
  // and still draw a label.
  if (segments.empty()) segments.push_back({});
  if (segments.size() == 1 && !segments.front().address) {
    gui::label(ui, segments.front().text);
    return std::nullopt;
  }
  std::optional<std::string> clicked;
  ui.with_layout(gui::Layout{gui::Direction::LeftToRight, gui::CrossAlign::Min, true}, [&](gui::Ui& flow) {
    // The segments carry their own spaces from the value, so extra spacing would pull a link away
    // from the text or punctuation beside it.
    flow.spacing().item_spacing = {0, 0};
    for (const auto& s : segments) {
      if (!s.address) gui::label(flow, s.text);
      else if (hyperlink(flow, s)) clicked = *s.address;
    }
  });
  return clicked;
}

// Draws a label column of fixed width with the value beside it, and passes on a clicked link. The
// index goes into the row's id, so it must differ between rows under the same parent, even where
// their labels are equal.
std::optional<std::string> row(gui::Ui& ui, std::string_view label, std::string_view value, std::size_t index) {
  std::optional<std::string> clicked;
  kit::gap(ui, 6);
  ui.push_id(gui::Id::from("row").with(std::uint64_t(index)), [&](gui::Ui& scoped) {
    scoped.with_layout(gui::Layout{gui::Direction::LeftToRight, gui::CrossAlign::Min, false}, [&](gui::Ui& line) {
      line.spacing().item_spacing.x = 12;
      line.child_at(gui::Rect::from_min_size(line.cursor(), {kLabelColumn, 1e6f}), gui::Layout::top_down(),
                    [&](gui::Ui& col) { gui::label(col, label, Palette::of(col).muted_text, kRowFont); });
      line.add_space(12);
      // The value takes the width left over by the label. The very large height is only room for
      // text that runs over several lines.
      line.child_at(gui::Rect::from_min_size(line.cursor(), {line.available_width(), 1e6f}), gui::Layout::top_down(),
                    [&](gui::Ui& col) { clicked = property_value(col, value); });
    });
  });
  kit::gap(ui, 6);
  return clicked;
}

// Returns the text without blanks at either end, or an empty string when it holds nothing else.
std::string untrimmed_blank_free(std::string_view text) {
  std::size_t a = text.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  std::size_t b = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(a, b - a + 1));
}

// The label and value one element fact shows as.
std::pair<std::string, std::string> fact_row(gui::Context& ctx, const content::Fact& fact) {
  using Kind = content::Fact::Kind;
  using Source = content::Fact::Source;
  const std::string name = fact.name.value_or("");
  switch (fact.kind) {
    case Kind::Tag:
      // The untagged text depends on the name being absent; a name that is present but empty is
      // shown as it is.
      return {text_of(ctx, "ui-element-tag"), fact.name ? name : text_of(ctx, "ui-element-untagged")};
    case Kind::Definition: return {text_of(ctx, "ui-element-definition"), name};
    case Kind::Placements: {
      // Counts past 32 bits show the largest count the message formats.
      const std::uint64_t shown = std::min<std::uint64_t>(fact.count, 4294967295u);
      return {text_of(ctx, "ui-element-placements"), message(ctx, msg::Text{"ui-element-placements-count", std::to_string(shown)})};
    }
    case Kind::Material: return {text_of(ctx, "ui-element-material"), name};
    case Kind::Side:
      return {text_of(ctx, "ui-element-side"), text_of(ctx, fact.back ? "ui-element-side-back" : "ui-element-side-front")};
    // Leaves the switch for the code below, where the fact's source decides the value.
    case Kind::FaceMaterial: break;
  }
  // A default material shows a fixed text and ignores the name, one from the placement has its
  // name set into a message, and other sources show the name alone.
  std::string value = fact.source == Source::Default     ? text_of(ctx, "ui-element-face-default")
                      : fact.source == Source::Placement ? message(ctx, msg::Text{"ui-element-face-from-placement", name})
                                                         : name;
  return {text_of(ctx, "ui-element-material"), std::move(value)};
}

}  // namespace panel_detail

// Draws the facts, then the face's facts under their own heading, then the published blocks.
// Returns the link clicked in a block's property, if there was one.
std::optional<std::string> published_properties(gui::Ui& ui, const content::ElementInformation& information) {
  using namespace panel_detail;
  gui::Context& ctx = ui.ctx();
  std::optional<std::string> clicked;
  bool shown = false;
  // One counter runs through all three groups, so row ids do not repeat between them.
  std::size_t index = 0;
  // Each row brings its own gap of 6 above and below, so the parent's spacing is switched off.
  ui.spacing().item_spacing.y = 0;
  for (const auto& fact : information.facts) {
    auto [label, value] = fact_row(ctx, fact);
    row(ui, label, value, index++);
    shown = true;
  }
  if (!information.more.empty()) {
    if (shown) kit::gap(ui, 4);
    property_heading(ui, text_of(ctx, "ui-element-face"));
    for (const auto& fact : information.more) {
      auto [label, value] = fact_row(ctx, fact);
      row(ui, label, value, index++);
    }
    shown = true;
  }
  for (const auto& block : information.element.blocks) {
    bool started = false;
    for (const auto& property : block.properties) {
      // Blank values are skipped before the heading is considered, so a block with nothing but
      // blank values shows no heading either.
      if (untrimmed_blank_free(property.value).empty()) continue;
      if (!started) {
        started = true;
        // The gap parts the block from what stands above it; it is left out only for an untitled
        // block that comes first.
        if (shown || !block.title.empty()) kit::gap(ui, 4);
        if (!block.title.empty()) property_heading(ui, block.title);
      }
      std::string value = property.value;
      // The unit is added after a space, "3.5" and "m" giving "3.5 m". After a value that ends in
      // a link it becomes plain text behind that link.
      if (!property.unit.empty()) value += " " + property.unit;
      if (auto c = row(ui, property.name, value, index++)) clicked = std::move(c);
      shown = true;
    }
  }
  // Reached with nothing shown when there are no facts and every property is blank or absent.
  if (!shown) gui::label(ui, text_of(ctx, "ui-no-published-properties-for-this-element"));
  return clicked;
}

// Draws the whole card and returns at most one choice per frame. Header, body and footer each
// record their own, and the choice is made after drawing, so a click never cuts the card short.
std::optional<PanelChoice> show_panel(gui::Ui& outer, gui::Id id, const Panel& panel, float max_height) {
  using namespace panel_detail;
  std::optional<PanelChoice> head, body, foot;
  // All ids below are made under the caller's id, which keeps the state of two cards with
  // different ids apart.
  outer.push_id(id, [&](gui::Ui& ui) {
    gui::Context& ctx = ui.ctx();
    ui.set_width(kCardWidth);
    ui.spacing().item_spacing = {8, 12};
    head = header(ui, panel);
    divider(ui);
    // The body may use the card's limit less 150 points, but at least 80: a limit of 600 leaves
    // 450, and one of 200 still leaves 80.
    const float height = std::max(max_height - 150, 80.0f);
    ui.set_min_height(0);
    gui::ScrollArea{ui.make_id("body"), height}.show(ui, [&](gui::Ui& inner) {
      // Stands in when the panel carries no information, so the branches below need no null test.
      // It must outlive the reference bound to it.
      const app::inspection::Information nothing = app::inspection::Nothing{};
      const auto& information = panel.information ? *panel.information : nothing;
      // Set only when an element is present; the technical details read it later to decide whether
      // title and type can be shown.
      const content::ElementInformation* loaded = nullptr;
      if (std::holds_alternative<app::inspection::Nothing>(information)) {
        gui::label(inner, text_of(ctx, "ui-click-a-model-surface-or-focus-the-view-and-press-enter-to-inspect-i"));
      } else if (std::holds_alternative<app::inspection::Loading>(information)) {
        inner.horizontal([&](gui::Ui& line) {
          gui::Rect r = line.allocate_space({16, 16});
          // The dot moves 6 radians a second, a full turn in a little over one second. Its angle
          // comes from the clock, so uneven frames do not change its speed.
          const float turn = float(ctx.time()) * 6.0f;
          line.painter().circle(r.center() + gui::Vec2{std::cos(turn), std::sin(turn)} * 5, 2.5f, Palette::of(line).accent, {});
          // Asks for the next frame itself, about 30 a second, so that the dot keeps moving
          // without any input.
          ctx.request_repaint_after(1.0 / 30, "element info: inspecting");
          gui::label(line, text_of(ctx, "ui-inspecting-element"));
        });
      } else if (const auto* u = std::get_if<app::inspection::Unavailable>(&information)) {
        (void)u;
        gui::label(inner, text_of(ctx, "ui-no-published-information-for-this-element"));
      } else if (const auto* f = std::get_if<app::Failure>(&information)) {
        gui::label(inner, text_of(ctx, "ui-element-information-could-not-be-read"));
        gui::label(inner, failure::text(ctx, *f));
        // The cause is optional, and an empty one would open a details section with nothing in it.
        if (const auto& cause = f->cause(); cause && !cause->empty()) failure::details(inner, *cause);
      } else if (const auto* e = std::get_if<app::inspection::Element>(&information); e && *e) {
        loaded = e->get();
        inner.scope([&](gui::Ui& props) {
          if (auto link = published_properties(props, *loaded)) body = choice::OpenLink{std::move(*link)};
        });
      } else {
        gui::label(inner, text_of(ctx, "ui-no-published-information-for-this-element"));
      }
      // Independent of the state above: the id can be read while the element is still loading or
      // after it has failed.
      if (panel.technical) {
        form_controls::disclosure::disclosure(
            inner, text_of(ctx, "ui-technical-details"), ui.make_id("technical"), false, [&](gui::Ui& d) {
              gui::label(d, text_of(ctx, "ui-element-id"), Palette::of(d).muted_text, kRowFont);
              gui::Response idr = gui::label(d, *panel.technical);
              tooltip::kestrin_tooltip(
                  idr, text_of(ctx, "ui-published-identity-or-a-local-record-id-for-legacy-models-without-gu"));
              if (loaded) {
                // An empty title or type is replaced by a text saying so, since the name before it
                // would otherwise stand without a value.
                auto or_empty = [&](const std::string& v) { return v.empty() ? text_of(ctx, "ui-empty") : v; };
                gui::label(d, message(ctx, msg::Text{"ui-name-value", or_empty(loaded->element.title)}));
                if (loaded->record)
                  gui::label(d, message(ctx, msg::Text{"ui-type-value", or_empty(loaded->record->type)}));
              }
            });
      }
    });
    if (!panel.no_footer) {
      divider(ui);
      ui.push_id("footer", [&](gui::Ui& f) {
        Button clear;
        clear.label = text_of(ctx, "ui-clear-inspection");
        if (clear.ui(f).clicked) foot = choice::ClearInspection{};
      });
    }
  });
  // The header wins over the body and the body over the footer, should more than one report a
  // click in the same frame.
  if (head) return head;
  if (body) return body;
  return foot;
}

}  // namespace vornet::ui::element_info
