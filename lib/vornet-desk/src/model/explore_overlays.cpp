// What the 3D view shows while the user explores: the paused dialog with the
// key reference, the guide's hint card one step at a time, or, once the
// guide is done, the small help chip that dims while the walker moves. Also
// the explore state's share of the Escape key.
#include <vornet-desk/kit/dialog.hpp>
#include <vornet-desk/model/explore_keys.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include "vornet-l10n/interface.hpp"

namespace vornet::ui::model {

bool explore_help::pressed(gui::Context& ctx, gui::Key key) {
  bool found = false;
  auto taken = ctx.take_keys([&](const gui::ev::Key& k) {
    // Takes one fresh press at most: a held key's repeats do not answer again, and a second press
    // of the same key in the frame is left in the queue.
    if (found || k.key != key || !k.pressed || k.repeat) return false;
    // With a modifier the press is left for others, so Ctrl+E does not leave exploring.
    if (k.mods.alt || k.mods.ctrl || k.mods.shift || k.mods.command) return false;
    found = true;
    return true;
  });
  return !taken.empty();
}

namespace explore_overlay_detail {

using explore_keys::KeyFace;
using explore_keys::Row;
using form_controls::button::Button;

// The texts here are message ids, translated only when the card is drawn. The views do not own
// them; hint_step fills them with string literals, which last for the whole run.
struct HintStep {
  std::string_view title;
  std::vector<Row> keys;  // empty: the look-around glyph instead
  std::string_view glyph_text;
};

// Maps the guide's step number to its content. Step 2 names the same two keys differently with
// gravity on or off, step 1 mentions the arrow keys only when they work, and every number above 4
// gives the step for leaving.
HintStep hint_step(std::uint8_t hint, const app::application::ExploreControls& c) {
  switch (hint) {
    case 0:
      return {"ui-move",
              {{KeyFace::text("W"), {}}, {KeyFace::text("A"), {}}, {KeyFace::text("S"), {}}, {KeyFace::text("D"), {}}},
              {}};
    case 1: return {"ui-look-around", {}, c.arrows_fly ? "ui-mouse-or-arrow-keys" : "ui-mouse"};
    case 2:
      if (c.gravity)
        return {"ui-jump-and-crouch",
                {{KeyFace::message("ui-key-space"), "ui-jump"}, {KeyFace::text("C"), "ui-crouch"}},
                {}};
      return {"ui-move-up-and-down",
              {{KeyFace::message("ui-key-space"), "ui-rise"}, {KeyFace::text("C"), "ui-descend"}},
              {}};
    case 3:
      return {"ui-change-speed", {{KeyFace::message("ui-shift"), "ui-faster"}, {KeyFace::message("ui-wheel"), "ui-speed"}}, {}};
    case 4: return {"ui-toggle-gravity-title", {{KeyFace::text("G"), "ui-gravity"}}, {}};
    default: return {"ui-leave-explore", {{KeyFace::message("ui-key-esc"), "ui-leave"}}, {}};
  }
}

void hint_card(gui::Ui& ui, const app::application::ExploreHint& step, const HintStep& keys) {
  const Palette& p = Palette::of(ui);
  const help::Colours colours = help::Colours::of(p);
  gui::Rect scope_rect;
  ui.with_layout(gui::Layout::top_down(), [&](gui::Ui& scope) {
    scope.spacing().item_spacing.y = 8;
    scope.set_width(scope.available_width());
    gui::Response title = style::styled_label(scope, style::emphasis(message(scope.ctx(), msg::Plain{keys.title})));
    const std::string number = message(
        scope.ctx(), msg::Progress{"ui-element-position", std::uint32_t(step.position), std::uint32_t(step.count)});
    // Painted at the right edge instead of laid out, so the step count takes no room from the
    // title and stays level with its middle.
    scope.painter().text({scope.max_rect().max.x, title.rect.center().y}, gui::Align2::RightCenter, number,
                         gui::FontId{12}, colours.secondary);
    scope.horizontal([&](gui::Ui& row) {
      if (!keys.keys.empty()) {
        explore_keys::key_pairs(row, keys.keys);
        return;
      }
      // The glyph's space at a scale of 0.8: 52 by 44 at full size gives 41.6 by 35.2. The two
      // scales have to change together.
      gui::Response area = row.allocate({41.6f, 35.2f}, gui::Sense::hover());
      help_glyphs::paint_scaled(row.painter(), 0, colours.glyph, area.rect.min, 0.8f);
      gui::label(row, message(row.ctx(), msg::Plain{keys.glyph_text}), colours.secondary, gui::FontId{12});
    });
    std::string footer = message(scope.ctx(), msg::Plain{"ui-h-or-for-help"});
    // Step 5 is itself about leaving with Esc, so its footer does not say so again.
    if (step.hint != 5) footer += " \u00b7 " + message(scope.ctx(), msg::Plain{"ui-esc-to-leave"});
    gui::label(scope, footer, colours.secondary, gui::FontId{12});
    scope_rect = scope.min_rect();
  });
  // The accent bar needs the content's final height, so it is painted last. It is 3 wide, from 15
  // to 12 left of the content, which puts it within the card's margin of 16.
  ui.painter().rect_filled(gui::Rect{{scope_rect.min.x - 15, scope_rect.min.y - 2}, {scope_rect.min.x - 12, scope_rect.max.y + 2}},
                           gui::Rounding::same(2), colours.accent);
}

}  // namespace explore_overlay_detail

void ModelParts::explore_overlays() {
  using namespace explore_overlay_detail;
  if (!view.viewport_rect) return;
  const gui::Rect v = *view.viewport_rect;
  gui::Context& ctx = desk.ctx;
  Flight& flight = desk.services.flight;
  const auto& app = desk.app;
  // Pausing hides the hint and the chip: this branch returns before either is drawn.
  if (flight.state == Flight::Paused) {
    const auto controls = app.explore_controls();
    std::optional<std::string> failure_text;
    if (flight.failure) failure_text = failure::text(ctx, *flight.failure);
    // Carries the clicks out of the dialog's callbacks; they are acted on only after the dialog
    // has been drawn.
    struct Answer {
      bool leave = false, resume = false;
    };
    auto [answer, dismissed] =
        dialog::Dialog::make(gui::Id::from("explore-help"))
            .title(message(ctx, msg::Plain{"ui-exploring-paused"}))
            .close_label(message(ctx, msg::Plain{"ui-resume"}))
            .width(590)
            .within(v)
            .show_value(ctx, [&](dialog::Sections& s) {
              Answer a;
              // State 2 is flying without a gravity choice, 1 is walking with gravity, and
              // anything else is flying with gravity switched off.
              const char* mode = controls.state == 2   ? "ui-flying"
                                 : controls.state == 1 ? "ui-walking-gravity-on"
                                                       : "ui-flying-gravity-off";
              explore_keys::mode_rule(s.ui(), msg::Plain{mode});
              s.body(gui::Id::from("explore-help-body"), std::nullopt,
                     [&](gui::Ui& body) { explore_keys::control_columns(body, controls); });
              if (failure_text) gui::label(s.ui(), *failure_text);
              s.footer(
                  [&](gui::Ui& left) {
                    // The caps shown beside the buttons must name the keys handled below: E
                    // leaves, H resumes. Esc is dealt with in explore_escape.
                    explore_keys::cap(left, KeyFace::text("E"));
                    Button leave;
                    leave.label = message(ctx, msg::Plain{"ui-leave-explore"});
                    leave.tone = form_controls::ButtonTone::Secondary;
                    a.leave = leave.ui(left).clicked;
                  },
                  [&](gui::Ui& right) {
                    // Right to left: the last key cap first.
                    explore_keys::cap(right, KeyFace::message("ui-key-esc"));
                    explore_keys::cap(right, KeyFace::text("H"));
                    Button resume;
                    resume.label = message(ctx, msg::Plain{"ui-resume"});
                    resume.tone = form_controls::ButtonTone::Primary;
                    a.resume = resume.ui(right).clicked;
                  });
              return a;
            });
    const std::uint8_t before = flight.state;
    // Leaving is tested first, so it wins when E and H arrive in one frame, and H is then not
    // taken from the queue. A click on Leave likewise skips the key test.
    if (answer.leave || explore_help::pressed(ctx, gui::Key::E)) {
      flight.state = Flight::Idle;
      // Boost and the start of movement belong to the flight that ends; left set, they would carry
      // over into the next one.
      flight.boost = false;
      flight.moving_since.reset();
    } else if (answer.resume || dismissed || explore_help::pressed(ctx, gui::Key::H)) {
      // Closing the dialog counts as resuming. The old failure is dropped so that the next pause
      // does not show it again.
      if (flight.state == Flight::Paused) {
        flight.state = Flight::ResumeRequested;
        flight.failure.reset();
      }
    }
    // The dialog was drawn in this frame; the next one shows the new state.
    if (flight.state != before) ctx.request_repaint("explore state changed");
    return;
  }
  if (auto step = app.explore_hint()) {
    const HintStep keys = hint_step(step->hint, app.explore_controls());
    float top = v.min.y;
    // A compass in the upper left would cover the card, so the card moves below it: with the
    // compass's bottom at 140 the card starts at 156.
    if (view.compass_rect && view.compass_rect->center().x < v.center().x && view.compass_rect->min.y < v.center().y)
      top = view.compass_rect->max.y;
    gui::Response r = floating::Floating::make(gui::Id::from("explore-hint"), {v.min.x + 16, top + 16})
                          .constrain_to(v.shrink(8))
                          .width(explore_help::hint_width(v.width()))
                          .frame([](gui::Ui&, floating::Card c) {
                            c.inner = gui::Margin{16, 16, 12, 12};
                            return c;
                          })
                          .show(ctx, [&](gui::Ui& ui) { hint_card(ui, *step, keys); });
    desk.layout.occluders.push_back(r.rect);
    return;
  }
  const auto& guide = app.state().model.guide;
  // The chip is for users who have finished the guide's coaching, and only while the guide is open
  // and not collapsed.
  if (!guide.open || guide.collapsed || !app.state().settings.explore_coached) return;
  bool dimmed = false;
  if (flight.moving_since) {
    const double elapsed = ctx.time() - *flight.moving_since;
    // Without the delayed repaint a view with no other reason to redraw would miss the moment of
    // dimming. It asks only for the time still left, so frames drawn in between do not push that
    // moment back.
    if (elapsed >= explore_help::kChipDimAfter) dimmed = true;
    else ctx.request_repaint_after(explore_help::kChipDimAfter - elapsed, "explore help chip: dims while moving");
  }
  const float opacity = dimmed ? explore_help::kChipDimmed : 1.0f;
  gui::Response r = floating::Floating::make(gui::Id::from("explore-help-chip"), {v.min.x + 16, v.max.y - 8})
                        .pivot(gui::Align2::LeftBottom)
                        .constrain_to(v.shrink(8))
                        .frame([](gui::Ui&, floating::Card c) {
                          c.inner = gui::Margin::same(8);
                          return c;
                        })
                        .show(ctx, [&](gui::Ui& ui) {
                          ui.horizontal([&](gui::Ui& row) {
                            row.spacing().item_spacing.x = 8;
                            const Palette& p = Palette::of(row);
                            // Cap and label get the same opacity, so the chip dims as a whole.
                            help::keycap(row, "H", help::Colours::of(p), opacity);
                            gui::label(row, message(ctx, msg::Plain{"ui-help"}), row.visuals().text_color().gamma_multiply(opacity));
                          });
                        });
  desk.layout.occluders.push_back(r.rect);
}

// Returns whether Escape was used up, so that an idle flight leaves the key to the caller. In the
// paused dialog Escape resumes; in any other active state, a resume still waiting included, it
// ends exploring.
bool ModelParts::explore_escape() {
  Flight& flight = desk.services.flight;
  if (flight.state == Flight::Idle) return false;
  desk.ctx.request_repaint("explore state changed");
  if (flight.state == Flight::Paused) {
    flight.state = Flight::ResumeRequested;
    flight.failure.reset();
    return true;
  }
  // The same reset as leaving from the paused dialog; the two have to stay in step.
  flight.state = Flight::Idle;
  flight.boost = false;
  flight.moving_since.reset();
  return true;
}

}  // namespace vornet::ui::model
