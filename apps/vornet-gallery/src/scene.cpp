// The gallery frame and the input script that brings it into its states.
#include "scene.hpp"

#include <gui/widgets.hpp>
#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/number.hpp>
#include <vornet-widgets/reset.hpp>
#include <vornet-widgets/split_button.hpp>
#include <vornet-widgets/tabs.hpp>
#include <vornet-l10n/context.hpp>

#include <cstdio>
#include <cstdlib>

namespace gallery {

using namespace vornet::ui;
using namespace vornet::ui::form_controls;
using button::Button;

namespace {

// Draws the gallery and scripts it into its final state. The helpers in the unnamed namespace each
// draw one group of controls, and frame() arranges them in four columns with a floating card on
// top. Controls edit the State passed in, so values and selections carry over from one frame to
// the next. prepare() owns that State, runs frame() through a harness and feeds it input, finding
// controls by their accessible names in the latest output. Changing a label used by the script
// therefore means changing prepare() as well.
void heading(gui::Ui& ui, std::string_view text) { style::section_heading(ui, text); }

// The spacing is set on the row's own Ui, so the 8 point gap does not reach what follows the row.
template <class F> void row(gui::Ui& ui, F&& f) {
  ui.horizontal([&](gui::Ui& r) {
    r.spacing().item_spacing.x = 8;
    f(r);
  });
}

Button make(std::string label, ButtonTone tone, Icon icon = Icon::None) {
  Button b{std::move(label)};
  b.tone = tone;
  b.icon = icon;
  return b;
}

void buttons(gui::Ui& ui) {
  heading(ui, "Buttons");
  row(ui, [](gui::Ui& r) {
    make("Save", ButtonTone::Primary).ui(r);
    // prepare() looks this button up by its text to give it the keyboard focus.
    make("Cancel", ButtonTone::Secondary).ui(r);
    make("More", ButtonTone::Quiet, Icon::Menu).ui(r);
  });
  row(ui, [](gui::Ui& r) {
    Button del = make("Delete", ButtonTone::Secondary, Icon::Trash);
    del.danger = true;
    del.ui(r);
    // The label is not drawn for an icon-only button but still names it: prepare() finds it by
    // this text to rest the pointer on it.
    Button side = make("Open the sidebar", ButtonTone::Quiet, Icon::Sidebar);
    side.icon_only = true;
    side.ui(r);
    Button layers = make("Layers", ButtonTone::Quiet, Icon::Layers);
    layers.icon_only = true;
    layers.selected = true;
    layers.ui(r);
    // Disabling acts on the scope's Ui, so the controls after it stay enabled.
    r.scope([](gui::Ui& d) {
      d.set_enabled(false);
      make("Disabled", ButtonTone::Primary).ui(d);
    });
  });
  // Every tone in every pointer state, painted from the look table.
  const Palette& p = Palette::of(ui);
  const char* names[] = {"Idle", "Hover", "Press", "Off"};
  for (ButtonTone tone : {ButtonTone::Primary, ButtonTone::Secondary, ButtonTone::Quiet}) {
    row(ui, [&](gui::Ui& r) {
      for (int k = 0; k < 4; ++k) {
        // Index 3 is the off state: it clears the first flag, and min() keeps its pointer value at
        // 2, the same as for Press. The second flag is set for the idle quiet cell only.
        button::ButtonState st{k != 3, tone == ButtonTone::Quiet && k == 0, Pointer(std::min(k, 2))};
        auto look = button::paint(p, tone, st, false);
        gui::Rect rect = r.allocate_space({60, 32});
        r.painter().rect(rect, gui::Rounding::same(6), look.fill, {look.stroke_width, look.stroke}, gui::StrokeKind::Inside);
        r.painter().text(rect.center(), gui::Align2::CenterCenter, names[k], {14}, look.text);
      }
    });
  }
  heading(ui, "Icons");
  for (int line = 0; line < 3; ++line) {
    gui::Rect rect = ui.allocate_space({ui.available_width(), 24});
    for (int k = 0; k < 11; ++k) {
      int kind = line * 11 + k;
      icons::paint_sized(ui.painter(), Icon(kind), p.text, rect.min.x + 26.0f * float(k), rect.min.y, 20);
    }
  }
}

void basics(gui::Ui& ui, State& s) {
  heading(ui, "Check boxes");
  checkbox::checkbox_text(ui, s.checked, "Follow current time");
  checkbox::checkbox_text(ui, s.unchecked, "Summer time");
  ui.scope([&](gui::Ui& d) {
    d.set_enabled(false);
    // A local is enough because the disabled box cannot be changed; it shows as ticked in every
    // frame.
    bool off = true;
    checkbox::checkbox_text(d, off, "Disabled option");
  });
  heading(ui, "Text fields");
  text::TextField{std::nullopt, &s.name, ui.make_id("name"), 200}.show(ui, 280);
  text::TextField{"Search projects", &s.empty, ui.make_id("search"), 64}.show(ui, 280);
  text::TextField{std::nullopt, &s.invalid_text, ui.make_id("length"), 16, true}.show(ui, 280);
  heading(ui, "List rows");
  struct R { const char* text; list_row::RowState st; };
  // These rows are painted with fixed states and take no input, so all four looks show at once
  // wherever the pointer is.
  for (R r : {R{"Selected row", {true, false, Pointer::Idle}}, R{"Hovered row", {false, false, Pointer::Hovered}},
              R{"Pressed and selected", {true, false, Pointer::Pressed}}, R{"Keyboard focus", {false, true, Pointer::Idle}}}) {
    gui::Rect rect = ui.allocate_space({280, 36});
    list_row::paint(ui, rect, r.st);
    ui.painter().text({rect.min.x + 14, rect.center().y}, gui::Align2::LeftCenter, r.text, {14}, Palette::of(ui).text);
  }
  heading(ui, "Reset to default");
  row(ui, [&](gui::Ui& r) {
    // Sensitivity starts at 1.5 against a default of 1.0, so this one shows as changed. It edits
    // the same field as the mouse sensitivity stepper in numbers(). The second compares true with
    // true and shows as at default.
    preference_controls::reset(r, s.sensitivity, 1.0f, msg::Plain{"ui-mouse-sensitivity-times"});
    bool same = true;
    preference_controls::reset(r, same, true, msg::Plain{"ui-summer-time"});
    gui::label(r, "changed / at default");
  });
}

void numbers(gui::Ui& ui, State& s) {
  heading(ui, "Option rows");
  row::row(ui, msg::Plain{"ui-playback-duration"}, 80, [&](gui::Ui& c, const gui::Response&) {
    return number::number(c, s.seconds, {1, 600}, " s");
  });
  row::row(ui, msg::Plain{"ui-current-date-time"}, 64, [&](gui::Ui& c, const gui::Response&) {
    Button now = make(message(c.ctx(), msg::Plain{"ui-now"}), ButtonTone::Quiet);
    now.min_width = 64;
    return tooltip::kestrin_tooltip(now.ui(c), message(c.ctx(), msg::Plain{"ui-set-study-now"}));
  });
  row::row(ui, msg::Plain{"ui-follow-current-time"}, 18, [&](gui::Ui& c, const gui::Response&) {
    return checkbox::checkbox_text(c, s.follow, "");
  });
  row::row(ui, msg::Plain{"ui-summer-time"}, 18, [&](gui::Ui& c, const gui::Response&) { return checkbox::checkbox_text(c, s.summer, ""); });
  heading(ui, "Steppers");
  // The number format comes from the localization context, which frame() installs before any
  // column is drawn.
  auto fmt = numbers_of(regional(ui.ctx()));
  gui::Frame outline{gui::Margin::same(4), gui::Rounding::same(6), {}, {}, {1, Palette::of(ui).muted_text}};
  outline.show(ui, [&](gui::Ui& f) { number::stepper(f, 240, "Mouse sensitivity", s.sensitivity, {0.1f, 5.0f}, 0.1f, 8, fmt, 1, 2, ""); });
  outline.show(ui, [&](gui::Ui& f) { number::stepper(f, 240, "Prefetch rings", s.rings, {0, 4}, 1, 8, fmt, "rings"); });
  heading(ui, "Sliders");
  slider::slider(ui, s.transparency, {0, 1}, msg::Plain{"ui-transparency"});
  slider::slider(ui, s.samples, {1, 256}, msg::Plain{"ui-still-sample-count"});
  slider::multiplier(ui, s.multiplier, {0, 8}, msg::Plain{"ui-sun-illuminance-lux"});
  slider::scrubber(ui, s.playhead, {0, 100});
}

void menus(gui::Ui& ui, State& s) {
  heading(ui, "Choice");
  // Edits theme_choice only; the theme on screen follows State::dark. The starting value 2 shows
  // "System", the text by which prepare() recognises this combo box.
  choice::Choice<int>(id_of(msg::Plain{"ui-theme"}), 200)
      .options({{0, message(ui.ctx(), msg::Plain{"ui-light"})}, {1, message(ui.ctx(), msg::Plain{"ui-dark"})}})
      .separator()
      .options({{2, message(ui.ctx(), msg::Plain{"ui-system"})}})
      .edit(ui, s.theme_choice);
  // prepare() leaves the choice list and the calendar open together, so the two controls are set
  // well apart.
  ui.add_space(110);
  heading(ui, "Date");
  s.date.use_region(regional(ui.ctx()));
  // A fixed today keeps the marked day, and so the picture, the same whenever the gallery is run.
  s.date.today_override = Date{2026, 12, 16};
  ui.scope([&](gui::Ui& d) {
    d.set_width(260);
    s.date.show(d, {1901, 2099});
  });
}

void split_buttons(gui::Ui& ui) {
  heading(ui, "Split buttons");
  // The entries never change, so they are built once and used by three of the four buttons in
  // every frame.
  static const std::vector<split_button::MenuItem> items{{"Open in new view", false}, {"Open here", true}};
  row(ui, [&](gui::Ui& r) {
    split_button::SplitButton{msg::Plain{"ui-now"}, msg::Plain{"ui-more"}, items, r.make_id("split-primary"), 120, Icon::Play,
                              ButtonTone::Primary}
        .show(r);
    split_button::SplitButton{msg::Plain{"ui-export-drawings"}, msg::Plain{"ui-more"}, items, r.make_id("split-secondary"), 120, Icon::Copy}.show(r);
  });
  row(ui, [&](gui::Ui& r) {
    // No entries are passed here, which covers a split button with an empty menu.
    split_button::SplitButton{msg::Plain{"ui-today"}, msg::Plain{"ui-more"}, {}, r.make_id("split-quiet"), 100, Icon::None,
                              ButtonTone::Quiet}
        .show(r);
    split_button::SplitButton{msg::Plain{"ui-general"}, msg::Plain{"ui-more"}, items, r.make_id("split-off"), 120, Icon::None,
                              ButtonTone::Secondary, false}
        .show(r);
  });
}

void containers(gui::Ui& ui, State& s) {
  heading(ui, "Segmented tabs");
  std::array<TabEntry<int>, 5> sections{{{0, msg::Plain{"ui-general"}},
                                         {1, msg::Plain{"ui-drawings"}},
                                         {2, msg::Plain{"ui-models"}},
                                         {3, msg::Plain{"ui-storage"}},
                                         {4, msg::Plain{"ui-advanced"}}}};
  // tabs() returns the selected value; storing it is what makes a selection last into the next
  // frame.
  s.section = tabs(ui, s.section, sections);
  std::array<TabEntry<int>, 3> scopes{{{0, msg::Plain{"ui-export-current"}, false},
                                       {1, msg::Plain{"ui-export-custom"}},
                                       {2, msg::Plain{"ui-export-all"}}}};
  s.export_scope = tabs(ui, s.export_scope, scopes);
  heading(ui, "Disclosure");
  disclosure::disclosure(ui, message(ui.ctx(), msg::Plain{"ui-time-options"}), "sunlight-time-options", true,
                         [](gui::Ui& b) { gui::label(b, "Hidden"); });
  // prepare() clicks this heading to open it and finds it through the same message key, so the two
  // must stay in step.
  disclosure::disclosure(ui, message(ui.ctx(), msg::Plain{"ui-failure-details"}), "failure-details", false, [](gui::Ui& b) {
    gui::label(b, "The drawing cache could not be written: disk full.", Palette::of(b).muted_text);
  });
}

}  // namespace

// English with British regional formats, built once.
const vornet::localization::Context& english() {
  // A static local is initialised once, even with several threads, and the returned reference
  // stays valid until the process ends. There is no text to fall back on, so a failure aborts.
  static const auto context = [] {
    auto c = vornet::localization::Context::create({.language = "en", .format = "en-GB"}, {});
    if (!c) {
      std::fprintf(stderr, "gallery: %s\n", c.error().c_str());
      std::abort();
    }
    return std::move(*c);
  }();
  return context;
}

void frame(gui::Context& ctx, State& s) {
  // Runs once per State. Both themes are installed so that either can be applied later, and the
  // date is set here only, because setting it in each frame would undo a day picked in the
  // calendar.
  if (!s.ready) {
    style::install(ctx, gui::Theme::Light);
    style::install(ctx, gui::Theme::Dark);
    english().install(ctx);
    s.date.set({2026, 10, 31});
    s.ready = true;
  }
  focus::keyboard_mode(ctx);
  // Comes before the palette is read below, so that the canvas takes the colours of the theme just
  // applied.
  theme::apply(ctx, {100, s.dark ? ThemePreference::Dark : ThemePreference::Light}, false);
  const Palette& p = Palette::of(ctx);
  gui::central_panel(ctx, p.canvas, gui::Margin::same(24), [&](gui::Ui& ui) {
    gui::Rect all = ui.max_rect();
    // Four equal columns with three gaps. At the default width of 1280 the margins leave 1232, so
    // a column is (1232 - 72) / 4 = 290 wide and starts 314 after the one before it.
    const float gap = 24, w = (all.width() - 3 * gap) / 4;
    auto column = [&](int i, auto&& body) {
      gui::Rect r{{all.min.x + float(i) * (w + gap), all.min.y}, {all.min.x + float(i) * (w + gap) + w, all.max.y}};
      ui.child_at(r, gui::Layout::top_down(), [&](gui::Ui& c) {
        // The column number goes into the ids of everything inside, so equal names in two columns
        // do not clash.
        c.push_id(std::string_view(std::to_string(i)), [&](gui::Ui& cc) { body(cc); });
      });
    };
    column(0, [&](gui::Ui& c) {
      buttons(c);
      containers(c, s);
    });
    column(1, [&](gui::Ui& c) { basics(c, s); });
    column(2, [&](gui::Ui& c) {
      numbers(c, s);
      split_buttons(c);
    });
    column(3, [&](gui::Ui& c) {
      menus(c, s);
    });
  });
  // A floating card in the lower right corner.
  floating::Floating::make(gui::Id::from("gallery-card"), {ctx.screen_rect().max.x - 24, ctx.screen_rect().max.y - 24})
      .pivot(gui::Align2::RightBottom)
      .width(290)
      .show(ctx, [&](gui::Ui& ui) {
        style::styled_label(ui, style::group_title("Floating card"));
        gui::label(ui, "A card at a fixed point above the content, kept inside the window.", Palette::of(ui).muted_text);
      });
}

// The order of the script matters: whatever opens by a click comes first, then the keyboard steps,
// and the resting pointer last, since a later click would move it away. The runs in between let
// each change settle and appear in the output before the next step looks for a control there.
Run prepare(bool dark, gui::Vec2 size) {
  Run run;
  run.state = std::make_unique<State>();
  run.state->dark = dark;
  // The callback keeps a plain pointer to the State. It lives on the heap, so the pointer stays
  // good when the Run is returned or moved.
  State* st = run.state.get();
  run.harness = std::make_unique<gui::Harness>([st](gui::Context& ctx) { frame(ctx, *st); }, size);
  gui::Harness& h = *run.harness;
  (void)h.run(60);
  h.click(message(h.ctx(), msg::Plain{"ui-failure-details"}));
  (void)h.run(60);
  h.click("Open calendar");
  (void)h.run(60);
  // Open the choice from the keyboard so the calendar stays open.
  for (const auto& n : h.output().access.nodes)
    if (n.info.role == gui::Role::ComboBox && n.info.value == "System") h.push(gui::ev::Access{n.id.v, gui::ev::Access::Action::Focus});
  // Space goes to the focused control, which is the combo box the loop above has just asked to
  // focus.
  h.key(gui::Key::Space);
  (void)h.run(60);
  // Focus is moved by an accessibility action instead of a click, so no pointer press lands
  // outside the open popups and closes them.
  h.push(gui::ev::Access{h.get("Cancel").id.v, gui::ev::Access::Action::Focus});
  (void)h.run(60);
  h.move_to(h.get("Open the sidebar").bounds.center());
  // The hover has to be seen in a frame before time moves on; the 0.6 seconds after it then count
  // as resting, and the tooltip appears.
  h.step();
  h.advance(0.6);
  (void)h.run(60);
  return run;
}

}  // namespace gallery
