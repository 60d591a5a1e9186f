// The sunlight panel's smaller parts: the sky preview chooser, the play
// button of the daylight study, the time options and the status notes with
// their remedies.
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/number.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <cstdlib>
#include <functional>

#include "vornet-app/settings_rules.hpp"
#include "vornet-l10n/interface.hpp"

namespace vornet::ui::model {

namespace sunlight_options {
namespace cmd = app::application::command;
namespace sl = app::application::sunlight;
}  // namespace sunlight_options

// Only the exact text "1" turns the chooser on. A null pointer is tested first, because building a
// string_view from null is undefined; "true" or "01" leave it hidden.
SkyPreview SkyPreview::from(const char* variable) {
  SkyPreview s;
  s.shown = variable && std::string_view(variable) == "1";
  return s;
}

// getenv returns null for an unset variable, which from() reads as not shown.
SkyPreview SkyPreview::from_environment() { return from(std::getenv("VORNET_SKY_PREVIEW")); }

// Edits index in place. The empty optional stands for the automatic sky and comes first; the other
// entries carry their position in kSkyPreviews.
void SkyPreview::show(gui::Ui& ui) {
  gui::label(ui, message(ui.ctx(), msg::Plain{"ui-sky"}));
  std::vector<std::pair<std::optional<std::uint8_t>, std::string>> options{
      {std::nullopt, message(ui.ctx(), msg::Plain{"ui-automatic"})}};
  // The position is stored in eight bits, so the table can hold at most 256 entries before two of
  // them would share a value.
  for (std::size_t i = 0; i < kSkyPreviews.size(); ++i)
    options.emplace_back(std::uint8_t(i), std::string(kSkyPreviews[i]));
  form_controls::choice::Choice<std::optional<std::uint8_t>>(gui::Id::from("sky-preview"), ui.available_width())
      .options(std::move(options))
      .edit(ui, index);
}

// Draws one button that either starts or stops the playback, depending on whether the study holds
// one. The click is collected in a local and acted on after the scope ends.
void ModelParts::play_button(gui::Ui& ui) {
  namespace cmd = sunlight_options::cmd;
  namespace sl = sunlight_options::sl;
  const auto& study = desk.app.state().model.sunlight;
  const bool playing = study.playback.has_value();
  // A running playback counts as playable without asking for availability, so it can still be
  // stopped if playback has become unavailable meanwhile.
  const bool playable = playing || sunlight_playback_available() == sunlight::Playable::Yes;
  bool pressed = false;
  ui.scope([&](gui::Ui& scoped) {
    scoped.set_enabled(playable);
    form_controls::button::Button b;
    b.label = message(desk.ctx, msg::Plain{playing ? "ui-stop-sun-playback" : "ui-play-sun-playback"});
    b.icon_only = true;
    b.icon = playing ? Icon::Stop : Icon::Play;
    b.selected = playing;
    b.id = gui::Id::from("sunlight-play");
    gui::Response r = b.ui(scoped);
    tooltip::kestrin_tooltip(r, b.label);
    // Checked again besides the disabled scope, so a click can't start an unavailable playback.
    pressed = r.clicked && playable;
  });
  if (!pressed) return;
  if (playing) {
    desk.dispatch(cmd::ChangeSunlight{sl::action::Play{false}});
  } else {
    // A date and time typed but not yet taken become the study's first.
    if (!study.instant)
      if (const auto offset = study.effective_offset()) apply_sunlight_text(*offset);
    // Has to come after the typed text is applied, or the playback would start without the date
    // and time the user sees in the fields.
    desk.dispatch(cmd::ChangeSunlight{sl::action::Play{true}});
  }
  // Asks for another frame after both starting and stopping, so the change shows without waiting
  // for further input.
  desk.ctx.request_repaint("sunlight playback");
}

// The editors only record what the user asked for; the single dispatch at the end carries it out.
// This way the study that the rows read by reference is not changed while they are still being
// drawn.
void ModelParts::time_options(gui::Ui& ui) {
  namespace cmd = sunlight_options::cmd;
  namespace sl = sunlight_options::sl;
  gui::Context& ctx = desk.ctx;
  const auto& study = desk.app.state().model.sunlight;
  const auto clock = desk.services.model.local_now;
  // Holds one action per frame; if two rows changed in the same frame, the later row would replace
  // the earlier.
  std::optional<sl::Action> action;
  bool apply_first = false;
  form_controls::disclosure::disclosure(ui, message(ctx, msg::Plain{"ui-time-options"}), "sunlight-time-options", false,
                                        [&](gui::Ui& body) {
    // One 32-point row: the label at the left, its editor right-aligned.
    auto option_row = [&](std::string_view label, const std::function<void(gui::Ui&, const std::string&)>& editor) {
      const std::string text = message(ctx, msg::Plain{label});
      // The label key scopes the ids inside the row, so the widgets of different rows stay apart.
      body.push_id(label, [&](gui::Ui& scoped) {
        scoped.horizontal([&](gui::Ui& row) {
          row.set_min_height(32);
          gui::label(row, text);
          row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& cell) { editor(cell, text); });
        });
      });
    };
    option_row("ui-playback-duration", [&](gui::Ui& cell, const std::string& name) {
      std::uint32_t seconds = study.rate;
      // The duration is edited as a copy between 1 and 600 seconds. An edit that ends on the
      // present value, such as 60 over 60, makes no action.
      if (form_controls::number::number(cell, seconds, {1, 600}, " s", name).changed && seconds != study.rate)
        action = sl::action::SetRate{seconds};
    });
    option_row("ui-current-date-time", [&](gui::Ui& cell, const std::string&) {
      // The host may have no local time to give; the button is then disabled, and the click below
      // still tests the clock before reading it.
      cell.set_enabled(clock.has_value());
      form_controls::button::Button now;
      now.label = message(ctx, msg::Plain{"ui-now"});
      now.min_width = 64;
      gui::Response r = now.ui(cell);
      tooltip::kestrin_tooltip(r, message(ctx, msg::Plain{"ui-set-study-now"}));
      if (r.clicked && clock) action = sl::action::SetClock{*clock};
    });
    option_row("ui-follow-current-time", [&](gui::Ui& cell, const std::string& name) {
      bool following = study.following;
      // The action carries the clock reading along, so a change without a clock is dropped and the
      // box shows the study's own value again in the next frame.
      if (form_controls::checkbox::checkbox_named(cell, following, name).changed && clock)
        action = sl::action::FollowNow{following, *clock};
    });
    option_row("ui-summer-time", [&](gui::Ui& cell, const std::string& name) {
      bool summer = study.summer_time;
      if (form_controls::checkbox::checkbox_named(cell, summer, name).changed) {
        // Notes that the study has no instant yet, so the date and time in the text fields are
        // taken before summer time changes.
        apply_first = !study.instant.has_value();
        action = sl::action::SetSummerTime{summer};
      }
    });
  });
  if (!action) return;
  // The offset is read before the summer time action is dispatched, so the typed time is
  // interpreted with the offset in force when it was typed.
  if (apply_first)
    if (const auto offset = study.effective_offset()) apply_sunlight_text(*offset);
  desk.dispatch(cmd::ChangeSunlight{*action});
}

// Draws the notes in a fixed order: playback notice, error, low sun, shadows, and last the hint
// about manual lighting. Two of them carry a button that remedies the state they report.
void ModelParts::sunlight_notes(gui::Ui& ui) {
  namespace cmd = sunlight_options::cmd;
  gui::Context& ctx = desk.ctx;
  const Palette& p = Palette::of(ui);
  const auto& state = desk.app.state();
  const auto& study = state.model.sunlight;
  const auto& typed = view.sunlight.failure_text;
  if (sunlight_playback_available() == sunlight::Playable::No)
    gui::label(ui, message(ctx, msg::Plain{"ui-daylight-playback-unavailable"}));
  // An elevation of exactly 0 counts as below the horizon. A study without a position gives no
  // such note.
  const bool below = study.position && study.position->elevation <= 0;
  // Read from the model environment that is in effect, not from the shadow setting.
  const bool shadows_off = !desk.app.model_environment().shadows;
  // Leaves before the spacing is added when none of the notes below applies. A new note needs its
  // condition here too, or it stays hidden whenever the others are absent.
  if (!typed && !study.failure && study.geographic && !shadows_off && !below) return;
  ui.add_space(12);
  // The error about typed text takes the place of the study's own failure, so at most one of the
  // two is shown.
  if (typed) gui::label(ui, *typed, p.danger);
  else if (study.failure) gui::label(ui, failure::text(ctx, *study.failure));
  if (below && study.geographic) {
    gui::label(ui, message(ctx, msg::Plain{"ui-sun-below-the-horizon"}));
    form_controls::button::Button noon;
    noon.label = message(ctx, msg::Plain{"ui-solar-noon"});
    if (noon.ui(ui).clicked) desk.dispatch(cmd::ChangeSunlight{sunlight_options::sl::action::Noon{}});
  }
  if (shadows_off) {
    gui::label(ui, message(ctx, msg::Plain{"ui-shadows-are-off"}));
    form_controls::button::Button on;
    on.label = message(ctx, msg::Plain{"ui-turn-on-shadows"});
    if (on.ui(ui).clicked) {
      // Edits a copy, because the rule function compares the edited settings with the ones before
      // the edit.
      auto edited = state.settings;
      edited.shadows = app::settings::ShadowQuality::High;
      desk.dispatch(cmd::SetSettings{app::settings::after_quality_edit(edited, state.settings)});
    }
  }
  // Shown only when no error is, since an error already explains why the sun is not simulated.
  if (!study.geographic && !study.failure && !typed)
    gui::label(ui, message(ctx, msg::Plain{"ui-published-or-manual-lighting-choose-now-or-edit-time-to-simulate-sun"}),
               p.muted_text, ui.style().font(gui::TextStyle::Small));
}

}  // namespace vornet::ui::model
