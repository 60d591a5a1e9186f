// The model help card, "Getting around in 3D": the three ways of moving the
// camera, each with its mouse and trackpad gesture and its keys, ticked off
// as the user tries them; once all three are done it says so and closes by
// itself 4 seconds later unless the pointer or the keyboard focus is on it.
// Also the navigation bar's button that opens it as a plain reference.
#include <vornet-desk/model/help.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/icons.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

namespace vornet::ui::model {

namespace explore_detail {
// Defined in explore_tags.cpp. The signature has to match that definition, because a mismatch only
// shows up when linking.
bool explorable(const DeskFrame& desk);
}

namespace help {

// What one drawing of the card reports back: whether one of its tracked controls has the keyboard
// focus, and which action the user chose. The drawing functions only fill this in; model_help
// carries the action out. If two controls reported in one pass, the later one would win.
struct Use {
  enum class Action : std::uint8_t { None, Off, On, Close };
  bool focused = false;
  Action action = Action::None;
  void track(const gui::Response& r, Action a) {
    if (r.has_focus) focused = true;
    if (r.clicked) action = a;
  }
};

// The glyph is a case number of help_glyphs::strokes and the text is a message id, which serves
// both as the caption and as the glyph's accessible name.
struct Gesture {
  int glyph = 0;
  std::string_view text;
};

struct Topic {
  std::string_view title;
  std::optional<Gesture> mouse, trackpad;
  std::string_view keys;
  // True means keys is shown exactly as written; false means it is a message id to be looked up.
  bool keys_literal = false;
};

// The last character of the zoom keys is the minus sign.
inline const std::array<Topic, 3> TOPICS{{
    {"ui-look-around", Gesture{0, "ui-left-drag"}, Gesture{3, "ui-click-drag"}, "ui-arrow-keys", false},
    {"ui-zoom", Gesture{1, "ui-wheel"}, Gesture{4, "ui-pinch"}, "+ / \u2212", true},
    {"ui-pan", Gesture{2, "ui-shift-drag"}, Gesture{5, "ui-shift-scroll"}, "ui-shift-arrow-keys", false},
}};

namespace {

constexpr gui::Layout kHelpTopDownCentred{gui::Direction::TopDown, gui::CrossAlign::Center, false};

// A wrapping row centres its items across the line, while a fixed row aligns them at the top so
// that columns of different heights start level. Both follow a right-to-left parent.
gui::Layout help_row_layout(const gui::Ui& ui, bool wrap) {
  gui::Layout l{gui::Direction::LeftToRight, wrap ? gui::CrossAlign::Center : gui::CrossAlign::Min, wrap};
  if (ui.layout().dir == gui::Direction::RightToLeft) l.dir = gui::Direction::RightToLeft;
  return l;
}

gui::Response help_quiet_button(gui::Ui& ui, std::string_view label, Icon icon, std::string_view id) {
  form_controls::button::Button b;
  b.label = message(ui.ctx(), msg::Plain{label});
  b.icon_only = true;
  b.icon = icon;
  b.tone = form_controls::ButtonTone::Quiet;
  b.id = ui.make_id(id);
  gui::Response r = b.ui(ui);
  // The button shows only its icon, so the tooltip is where the label becomes readable.
  tooltip::kestrin_tooltip(r, b.label);
  return r;
}

void help_header(gui::Ui& ui, std::string_view title, Use& use) {
  const Palette& p = Palette::of(ui);
  gui::Frame frame;
  frame.inner = gui::Margin{16, 16, 10, 10};
  frame.rounding = gui::Rounding{10, 10, 0, 0};
  frame.fill = p.highlight;
  const float width = ui.available_width();
  frame.show(ui, [&](gui::Ui& band) {
    // The 32 points are the frame's two side margins of 16. Taking them off makes the band exactly
    // as wide as the space offered: 600 leaves 568 for the content. The width is read before the
    // frame opens for this reason.
    band.set_width(std::max(width - 32, 0.0f));
    band.horizontal([&](gui::Ui& row) {
      style::styled_label(row, style::emphasis(message(row.ctx(), msg::Plain{title})));
      row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
        use.track(help_quiet_button(right, "ui-close", Icon::Close, "model-help-close"), Use::Action::Close);
      });
    });
  });
}

void help_gesture_tile(gui::Ui& ui, const Gesture& g, const Colours& colours) {
  ui.with_layout(kHelpTopDownCentred, [&](gui::Ui& tile) {
    const std::string text = message(tile.ctx(), msg::Plain{g.text});
    gui::Response area = tile.allocate(help_glyphs::kCanvas, gui::Sense::hover());
    help_glyphs::paint_scaled(tile.painter(), g.glyph, colours.glyph, area.rect.min, 1);
    tile.describe(area, gui::AccessInfo{gui::Role::Label, text});
    gui::label(tile, text, colours.secondary, tile.style().font(gui::TextStyle::Small));
  });
}

// Lays out one topic in a width of c: the title with its tick, the two gesture tiles side by side,
// and the keys below.
void help_topic_column(gui::Ui& ui, const Topic& topic, bool learned, float c) {
  const Colours colours = Colours::of(Palette::of(ui));
  ui.set_width(c);
  ui.horizontal([&](gui::Ui& row) {
    style::styled_label(row, style::emphasis(message(row.ctx(), msg::Plain{topic.title})));
    // Leaves only the title row's lambda; the tiles and keys below are still drawn.
    if (!learned) return;
    row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
      gui::Response mark = right.allocate({16, 16}, gui::Sense::hover());
      icons::paint_sized(right.painter(), Icon::Check, colours.accent, mark.rect.min.x, mark.rect.min.y, 16);
      right.describe(mark, gui::AccessInfo{gui::Role::Label, message(right.ctx(), msg::Plain{"ui-done"})});
    });
  });
  // Two tiles and the gap between them fill the column: a width of 200 with a spacing of 8 gives
  // 96 each.
  const float half = std::max((c - ui.spacing().item_spacing.x) / 2, 0.0f);
  ui.with_layout(gui::Layout{gui::Direction::LeftToRight, gui::CrossAlign::Min, false}, [&](gui::Ui& pair) {
    for (const auto* g : {&topic.mouse, &topic.trackpad}) {
      pair.with_layout(gui::Layout::top_down(), [&](gui::Ui& col) {
        // The width is set before the gesture is tested, so a topic that lacks one still gives
        // that half its width and the other tile keeps its place.
        col.set_width(half);
        if (*g) help_gesture_tile(col, **g, colours);
      });
    }
  });
  ui.add_space(8);
  ui.with_layout(kHelpTopDownCentred, [&](gui::Ui& keys) {
    const std::string text = topic.keys_literal ? std::string(topic.keys) : message(keys.ctx(), msg::Plain{topic.keys});
    gui::label(keys, text, colours.secondary, keys.style().font(gui::TextStyle::Small));
  });
}

void help_gesture_columns(gui::Ui& ui, const app::application::HelpCard& state) {
  // Three columns and two gaps of 16 fill the row, so 632 points give columns of 200. The gap
  // here, the row's item spacing and the divider positions below must agree.
  const float c = std::max((ui.available_width() - 32) / 3, 0.0f);
  float left = 0, top = 0, bottom = 0;
  ui.with_layout(help_row_layout(ui, false), [&](gui::Ui& row) {
    row.spacing().item_spacing.x = 16;
    left = row.max_rect().min.x;
    top = row.cursor().y;
    for (std::size_t i = 0; i < TOPICS.size(); ++i) {
      // In stage 2 the card is a plain reference, so no ticks are shown even for gestures already
      // learned.
      const bool learned = state.stage != 2 && state.learned[i];
      row.push_id(TOPICS[i].title, [&](gui::Ui& scoped) {
        scoped.with_layout(gui::Layout::top_down(), [&](gui::Ui& col) { help_topic_column(col, TOPICS[i], learned, c); });
      });
    }
    // Read after the last column, so the dividers reach down as far as the tallest one.
    bottom = row.min_rect().max.y;
  });
  const gui::Stroke line = ui.visuals().widgets.noninteractive.bg_stroke;
  // Each line stands in the middle of a gap. With c at 200 they are at left + 208 and left + 424,
  // the centres of the gaps 200 to 216 and 416 to 432. Equal columns keep this right in a
  // right-to-left row too.
  for (float x : {left + c + 8, left + 2 * (c + 16) - 8}) ui.painter().line_segment({x, top}, {x, bottom}, line);
}

void help_recovery_keys(gui::Ui& ui, bool explorable) {
  const Colours colours = Colours::of(Palette::of(ui));
  ui.with_layout(help_row_layout(ui, true), [&](gui::Ui& row) {
    secondary(row, msg::Plain{"ui-lost-the-model"});
    struct KeyRow {
      std::string_view key, label;
    };
    std::vector<KeyRow> keys{{"F", "ui-fit"}, {"R", "ui-reset-view"}};
    // E is offered only while exploring could start, by the same test that enables the explore
    // button.
    if (explorable) keys.push_back({"E", "ui-explore"});
    for (const auto& k : keys) {
      row.add_space(8);
      keycap(row, k.key, colours);
      gui::label(row, message(row.ctx(), msg::Plain{k.label}), std::nullopt, row.style().font(gui::TextStyle::Small));
    }
  });
}

void help_footer(gui::Ui& ui, bool navigation_help, Use& use) {
  ui.horizontal([&](gui::Ui& row) {
    // The checkbox edits this local copy. The setting itself changes when model_help dispatches
    // the On or Off reported through use.
    bool shown = navigation_help;
    gui::Response box =
        form_controls::checkbox::checkbox_text(row, shown, message(row.ctx(), msg::Plain{"ui-show-when-opening-models"}));
    // Noted by hand because track() acts on clicks, while the checkbox has to report a changed
    // value.
    if (box.has_focus) use.focused = true;
    if (box.changed) use.action = shown ? Use::Action::On : Use::Action::Off;
    row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
      form_controls::button::Button dismiss;
      dismiss.label = message(right.ctx(), msg::Plain{"ui-dismiss"});
      dismiss.tone = form_controls::ButtonTone::Primary;
      dismiss.id = right.make_id("model-help-dismiss");
      use.track(dismiss.ui(right), Use::Action::Close);
    });
  });
}

}  // namespace

// The three entries stand in the order of TOPICS, which help_gesture_columns relies on when it
// indexes both with the same number.
bool all_learned(const app::application::HelpCard& state) {
  return state.learned[0] && state.learned[1] && state.learned[2];
}

Use help_card(gui::Ui& ui, const app::application::HelpCard& state, bool explorable, bool navigation_help) {
  Use use;
  // A reference card keeps its ordinary title even if everything has been learned.
  const bool done = state.stage != 2 && all_learned(state);
  help_header(ui, done ? "ui-you-re-set" : "ui-getting-around-in-3d", use);
  gui::Frame body;
  body.inner = gui::Margin{16, 16, 4, 16};
  const float width = ui.available_width();
  body.show(ui, [&](gui::Ui& inner) {
    inner.set_width(std::max(width - 32, 0.0f));
    help_gesture_columns(inner, state);
    gui::separator(inner);
    help_recovery_keys(inner, explorable);
    inner.add_space(8);
    secondary(inner, msg::Plain{"ui-inspect-from-the-tool-rail-compass-shows-heading"});
    gui::separator(inner);
    help_footer(inner, navigation_help, use);
  });
  return use;
}

}  // namespace help

// Runs on each frame to place and draw the card, carry out what the user did on it, and run the
// closing timer. The order matters: the focus flag must be stored before an action is handled,
// because close_model_help reads it to decide where the focus goes.
void ModelParts::model_help(std::optional<gui::Rect> strip) {
  namespace cmd = app::application::command;
  gui::Context& ctx = desk.ctx;
  const auto& state = desk.app.state().model.help;
  view.help_shown = state.open;
  if (!view.viewport_rect) return;
  const gui::Rect v = *view.viewport_rect;
  // The card's bottom edge starts 56 points above the viewport's, moves to the top of the
  // navigation bar if that has an area, and finally to the top of the strip if one is given; 8
  // points of air come off whichever applies. A viewport ending at 800 with no bar gives 736, a
  // bar starting at 740 gives 732.
  float b = v.max.y - 56;
  if (auto bar = ctx.area_rect(gui::Id::from("floating-navigation"))) b = bar->min.y;
  if (strip) b = strip->min.y;
  b -= 8;
  const float w = help::card_width(v, b, view.compass_rect);
  view.help_narrow = w < help::kMinCardWidth;
  // Forgetting the start time here means that a card which comes back, after a resize for
  // instance, gets its full waiting time again. The narrow flag also hides the button in
  // model_help_button.
  if (view.help_narrow || !state.open) {
    view.help_settle_start.reset();
    view.help_had_focus = false;
    return;
  }
  const bool explorable = explore_detail::explorable(desk);
  const bool navigation_help = desk.app.state().settings.navigation_help_automatic;
  auto [use, r] = floating::Floating::make(gui::Id::from("model-help"), {v.center().x, b})
                      .pivot(gui::Align2::CenterBottom)
                      .width(w)
                      .constrain_to(v.shrink(8))
                      .frame([](gui::Ui&, floating::Card c) {
                        // The card's own inner margin is removed so the header band can reach its
                        // edges; the header and body frames bring their own.
                        c.inner = gui::Margin{};
                        return c;
                      })
                      .show_value(ctx, [&](gui::Ui& ui) { return help::help_card(ui, state, explorable, navigation_help); });
  const auto pointer = ctx.pointer_pos();
  const bool hovered = pointer && r.rect.contains(*pointer);
  desk.layout.occluders.push_back(r.rect);
  view.help_had_focus = use.focused;
  // On first showing, the focus goes to the content area and not to the card, and the same place
  // is remembered as the one to return to on closing.
  if (state.stage == 0) {
    desk.dispatch(cmd::ModelHelp{3});
    if (desk.layout.content_response) {
      ctx.request_focus(desk.layout.content_response->id);
      view.help_return_focus = desk.layout.content_response->id;
    }
  }
  // Each action ends the frame's work here, so the timer below never runs in a frame where the
  // user has already decided.
  switch (use.action) {
    case help::Use::Action::Close: close_model_help(); return;
    case help::Use::Action::Off: desk.dispatch(cmd::ModelHelp{0}); return;
    case help::Use::Action::On: desk.dispatch(cmd::ModelHelp{1}); return;
    case help::Use::Action::None: break;
  }
  if (!help::all_learned(state) || state.stage == 2) return;
  const double t = ctx.time();
  // Hovering or focus resets the start on each frame, so the wait counts from the moment the user
  // leaves the card: a pointer that leaves at 10.0 seconds closes it at 14.0 at the earliest.
  if (!view.help_settle_start || hovered || view.help_had_focus) {
    view.help_settle_start = t;
  } else if (t - *view.help_settle_start >= help::kSettleSeconds) {
    close_model_help();
    return;
  }
  // Without input there may be no further frame to notice that the time is up, so one is asked
  // for.
  ctx.request_repaint_after(help::kSettleSeconds, "model help: closes once learned");
}

// Opens the card as a reference, or closes it if it is open. It is left out, separator included,
// when the last layout found no room for the card.
void ModelParts::model_help_button(gui::Ui& ui) {
  if (view.help_narrow) return;
  gui::separator(ui);
  const bool open = desk.app.state().model.help.open;
  form_controls::button::Button b;
  b.label = message(desk.ctx, msg::Plain{"ui-model-controls"});
  b.icon_only = true;
  b.icon = Icon::Help;
  b.tone = form_controls::ButtonTone::Quiet;
  b.id = gui::Id::from("model-help-button");
  b.selected = open;
  gui::Response r = b.ui(ui);
  tooltip::kestrin_tooltip(r, b.label);
  if (!r.clicked) return;
  if (!open) {
    // Remembered before the card opens, so closing it can hand the keyboard focus back to this
    // button.
    view.help_return_focus = r.id;
    desk.dispatch(app::application::command::ModelHelp{2});
  } else {
    close_model_help();
  }
}

// The single way to close, shared by the card's controls, the timer and the navigation button.
void ModelParts::close_model_help() {
  desk.dispatch(app::application::command::ModelHelp{4});
  view.help_shown = false;
  // The card may have been drawn in this frame already.
  desk.ctx.request_repaint("model help closed");
  // Taking the target out with exchange makes it good for one closing only, so a later one cannot
  // jump to an old widget.
  const auto back = std::exchange(view.help_return_focus, std::nullopt);
  // The focus moves only if the card held it or nothing does; a field the user has gone on to
  // elsewhere keeps it. The flag is cleared after this test, not before.
  if (back && (view.help_had_focus || !desk.ctx.focused())) desk.ctx.request_focus(*back);
  view.help_had_focus = false;
}

}  // namespace vornet::ui::model
