// The light panel's header and the sunlight panel: the study's local date
// and time as regional text fields, the minute-of-day scrubber and solar
// noon; edits reach the application's sun as one clock change.
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/number.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tabs.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <cstdlib>
#include <utility>

#include "vornet-app/settings_rules.hpp"
#include "vornet-l10n/interface.hpp"
#include "vornet-sun/sun.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::ui::model {

namespace sunlight_detail {

namespace cmd = app::application::command;
namespace sl = app::application::sunlight;

std::optional<sun::DateTime> local_now(const DeskFrame& desk) {
  const auto& study = desk.app.state().model.sunlight;
  auto offset = study.effective_offset();
  if (!study.instant || !offset) return std::nullopt;
  auto local = sun::time::local(*study.instant, *offset);
  return local ? std::optional(*local) : std::nullopt;
}

bool has_sun(const DeskFrame& desk) {
  const auto& scene = desk.app.state().reader.shown_model();
  return scene && scene->environment.sun.has_value();
}

}  // namespace sunlight_detail

// A date the study accepts: a real calendar day in 1901 to 2099.
static bool study_date(int year, int month, int day) {
  return year >= 1901 && year <= 2099 && dates::valid(Date{year, month, day});
}

bool ModelParts::light_panel_header(gui::Ui& ui) {
  bool close = false;
  ui.horizontal([&](gui::Ui& row) {
    if (sunlight_detail::has_sun(desk)) {
      const std::array<form_controls::TabEntry<LightTab>, 2> tabs{
          {{LightTab::Sunlight, msg::Plain{"ui-sunlight"}}, {LightTab::Appearance, msg::Plain{"ui-appearance"}}}};
      view.light_tab = form_controls::tabs(row, view.light_tab, tabs);
    } else {
      style::group_heading(row, msg::Plain{"ui-appearance"});
    }
    row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
      form_controls::button::Button b;
      b.label = message(desk.ctx, msg::Plain{"ui-close"});
      b.icon_only = true;
      b.icon = Icon::Close;
      b.tone = form_controls::ButtonTone::Quiet;
      close = b.ui(right).clicked;
    });
  });
  return close;
}

void ModelParts::sync_sunlight_drafts() {
  const bool editing = desk.ctx.has_focus(gui::Id::from("sunlight-date")) || desk.ctx.has_focus(gui::Id::from("sunlight-time"));
  view.sunlight_drafts = editing ? 1 : 0;
}

SkyPreview SkyPreview::from(const char* variable) {
  SkyPreview s;
  s.shown = variable && std::string_view(variable) == "1";
  return s;
}

SkyPreview SkyPreview::from_environment() { return from(std::getenv("VORNET_SKY_PREVIEW")); }

void SkyPreview::show(gui::Ui& ui) {
  gui::label(ui, message(ui.ctx(), msg::Plain{"ui-sky"}));
  std::vector<std::pair<std::optional<std::uint8_t>, std::string>> options{
      {std::nullopt, message(ui.ctx(), msg::Plain{"ui-automatic"})}};
  for (std::size_t i = 0; i < kSkyPreviews.size(); ++i)
    options.emplace_back(std::uint8_t(i), std::string(kSkyPreviews[i]));
  form_controls::choice::Choice<std::optional<std::uint8_t>>(gui::Id::from("sky-preview"), ui.available_width())
      .options(std::move(options))
      .edit(ui, index);
}

void ModelParts::sunlight_controls(gui::Ui& ui, float width) {
  using namespace sunlight_detail;
  gui::Context& ctx = desk.ctx;
  if (view.sky_preview.shown) {
    view.sky_preview.show(ui);
    ui.add_space(8);
  }
  const auto regional = desk.localization.regional();
  const auto now = local_now(desk);
  if (!now || !regional) {
    const auto& failure = desk.app.state().model.sunlight.site_failure;
    gui::label(ui, failure ? localization::widgets::failure(ctx, *failure) : message(ctx, msg::Plain{"ui-unavailable"}),
               Palette::of(ui).muted_text);
    return;
  }
  const gui::Id date_id = gui::Id::from("sunlight-date"), time_id = gui::Id::from("sunlight-time");
  auto shown_date = regional->dates.format({now->date.year, now->date.month, now->date.day}, regional->numbers);
  const std::string& shown_time = regional->times.labels.at(std::size_t(now->hour) * 60 + now->minute);
  if (!ctx.has_focus(date_id) && !view.date_editing) view.date_text = shown_date ? *shown_date : std::string();
  if (!ctx.has_focus(time_id) && !view.time_editing) view.time_text = shown_time;
  std::optional<sun::DateTime> next;
  // The date on its own line; the time with the play button under it, wide
  // enough for a twelve-hour label with its AM or PM.
  const gui::FontId caption_font{12, gui::FontFamily::Proportional};
  gui::label(ui, message(ctx, msg::Plain{"ui-date"}), Palette::of(ui).muted_text, caption_font);
  form_controls::text::TextField date{std::nullopt, &view.date_text, date_id, 64, view.date_invalid};
  date.show(ui, width);
  ui.add_space(4);
  gui::label(ui, message(ctx, msg::Plain{"ui-time"}), Palette::of(ui).muted_text, caption_font);
  ui.horizontal([&](gui::Ui& row) {
    row.spacing().item_spacing.x = 16;
    form_controls::text::TextField time{std::nullopt, &view.time_text, time_id, 16, view.time_invalid};
    gui::Response tr = time.show(row, std::max(width - 48, 80.0f));
    play_button(row, now->date);
    const bool date_left = std::exchange(view.date_editing, ctx.has_focus(date_id)) && !view.date_editing;
    const bool time_left = std::exchange(view.time_editing, ctx.has_focus(time_id)) && !view.time_editing;
    if (date_left) {
      auto d = regional->dates.parse(view.date_text, regional->numbers);
      view.date_invalid = !d || !study_date(d->year, d->month, d->day);
      if (!view.date_invalid) next = sun::DateTime{{d->year, d->month, d->day}, now->hour, now->minute, 0};
    }
    if (time_left) {
      auto t = regional->times.parse(view.time_text);
      view.time_invalid = !t.has_value();
      if (t) next = sun::DateTime{now->date, t->hour, t->minute, 0};
    }
    if (view.time_invalid) tooltip::kestrin_tooltip(tr, regional->times.labels.at(13 * 60 + 30));
  });
  std::uint32_t minute = std::uint32_t(now->hour) * 60 + now->minute;
  if (form_controls::slider::scrubber(ui, minute, {0, 1439}).changed)
    next = sun::DateTime{now->date, std::uint8_t(minute / 60), std::uint8_t(minute % 60), 0};
  {
    // The day's start, noon and end under the scrubber, in the regional format.
    const auto& labels = regional->times.labels;
    auto label_of = [&](std::size_t m, const char* fallback) { return m < labels.size() ? labels[m] : std::string(fallback); };
    const gui::Rect marks = ui.allocate_space({ui.available_width(), 17});
    const gui::FontId small = ui.style().font(gui::TextStyle::Small);
    const gui::Color32 colour = Palette::of(ui).muted_text;
    ui.painter().text(marks.min, gui::Align2::LeftTop, label_of(0, "00:00"), small, colour);
    ui.painter().text({marks.center().x, marks.min.y}, gui::Align2::CenterTop, label_of(720, "12:00"), small, colour);
    ui.painter().text({marks.max.x, marks.min.y}, gui::Align2::RightTop, label_of(1439, "23:59"), small, colour);
  }
  if (next) desk.dispatch(cmd::ChangeSunlight{sl::action::SetClock{*next}});
  time_options(ui);
  const auto& study = desk.app.state().model.sunlight;
  sunlight_notes(ui);
  ui.add_space(8);
  const std::string place = study.site && study.site->place ? *study.site->place
                                                            : message(ctx, msg::Plain{"ui-published-location"});
  gui::label(ui, message(ctx, msg::Text{"ui-study-location", place}), Palette::of(ui).muted_text,
             ui.style().font(gui::TextStyle::Small));
}

void ModelParts::sunlight_notes(gui::Ui& ui) {
  namespace cmd = app::application::command;
  namespace sl = app::application::sunlight;
  gui::Context& ctx = desk.ctx;
  const Palette& p = Palette::of(ui);
  const auto& state = desk.app.state();
  const auto& study = state.model.sunlight;
  const bool below = study.position && study.position->elevation <= 0;
  const bool shadows_off = !desk.app.model_environment().shadows;
  if (!study.failure && study.geographic && !shadows_off && !below) return;
  ui.add_space(12);
  if (study.failure) gui::label(ui, localization::widgets::failure(ctx, *study.failure), p.muted_text);
  if (below && study.geographic) {
    gui::label(ui, message(ctx, msg::Plain{"ui-sun-below-the-horizon"}));
    form_controls::button::Button noon;
    noon.label = message(ctx, msg::Plain{"ui-solar-noon"});
    if (noon.ui(ui).clicked) desk.dispatch(cmd::ChangeSunlight{sl::action::Noon{}});
  }
  if (shadows_off) {
    gui::label(ui, message(ctx, msg::Plain{"ui-shadows-are-off"}));
    form_controls::button::Button on;
    on.label = message(ctx, msg::Plain{"ui-turn-on-shadows"});
    if (on.ui(ui).clicked) {
      auto edited = state.settings;
      edited.shadows = app::settings::ShadowQuality::High;
      desk.dispatch(cmd::SetSettings{app::settings::after_quality_edit(edited, state.settings)});
    }
  }
  if (!study.geographic && !study.failure)
    gui::label(ui, message(ctx, msg::Plain{"ui-published-or-manual-lighting-choose-now-or-edit-time-to-simulate-sun"}),
               p.muted_text, ui.style().font(gui::TextStyle::Small));
}

void ModelParts::play_button(gui::Ui& ui, const sun::Date& date) {
  namespace cmd = app::application::command;
  namespace sl = app::application::sunlight;
  const auto& study = desk.app.state().model.sunlight;
  const bool playing = study.playback.has_value();
  const bool available = study.effective_offset().has_value() && study.playback_range_for_date(date).has_value();
  bool pressed = false;
  ui.scope([&](gui::Ui& scoped) {
    scoped.set_enabled(playing || available);
    form_controls::button::Button b;
    b.label = message(desk.ctx, msg::Plain{playing ? "ui-stop-sun-playback" : "ui-play-sun-playback"});
    b.icon_only = true;
    b.icon = playing ? Icon::Stop : Icon::Play;
    b.selected = playing;
    b.id = gui::Id::from("sunlight-play");
    gui::Response r = b.ui(scoped);
    tooltip::kestrin_tooltip(r, b.label);
    pressed = r.clicked && (playing || available);
  });
  if (!pressed) return;
  desk.dispatch(cmd::ChangeSunlight{sl::action::Play{!playing}});
  desk.ctx.request_repaint("sunlight playback");
}

void ModelParts::time_options(gui::Ui& ui) {
  namespace cmd = app::application::command;
  namespace sl = app::application::sunlight;
  gui::Context& ctx = desk.ctx;
  const auto& study = desk.app.state().model.sunlight;
  const auto clock = desk.services.model.local_now;
  std::optional<sl::Action> action;
  form_controls::disclosure::disclosure(ui, message(ctx, msg::Plain{"ui-time-options"}), "sunlight-time-options", false,
                                        [&](gui::Ui& body) {
    auto option_row = [&](std::string_view label, const std::function<void(gui::Ui&)>& editor) {
      body.push_id(label, [&](gui::Ui& scoped) {
        scoped.horizontal([&](gui::Ui& row) {
          row.set_min_height(32);
          gui::label(row, message(ctx, msg::Plain{label}));
          row.with_layout(gui::Layout::right_to_left(), editor);
        });
      });
    };
    option_row("ui-playback-duration", [&](gui::Ui& cell) {
      double seconds = study.rate;
      gui::DragValue d{&seconds, cell.make_id("duration"), 1, 1, 600};
      d.suffix = " s";
      d.size = {80, 0};
      if (d.show(cell).changed) action = sl::action::SetRate{std::uint32_t(std::clamp(seconds, 1.0, 600.0))};
    });
    option_row("ui-current-date-time", [&](gui::Ui& cell) {
      cell.set_enabled(clock.has_value());
      form_controls::button::Button now;
      now.label = message(ctx, msg::Plain{"ui-now"});
      now.min_width = 64;
      gui::Response r = now.ui(cell);
      tooltip::kestrin_tooltip(r, message(ctx, msg::Plain{"ui-set-study-now"}));
      if (r.clicked && clock) action = sl::action::SetClock{*clock};
    });
    option_row("ui-follow-current-time", [&](gui::Ui& cell) {
      cell.set_enabled(clock.has_value());
      bool following = study.following;
      if (form_controls::checkbox::checkbox_text(cell, following, "").changed && clock)
        action = sl::action::FollowNow{following, *clock};
    });
    option_row("ui-summer-time", [&](gui::Ui& cell) {
      bool summer = study.summer_time;
      if (form_controls::checkbox::checkbox_text(cell, summer, "").changed) action = sl::action::SetSummerTime{summer};
    });
  });
  if (action) desk.dispatch(cmd::ChangeSunlight{*action});
}

}  // namespace vornet::ui::model
