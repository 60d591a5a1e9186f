// The light panel's header and the sunlight panel: the study's local date
// and time as regional text fields, the minute-of-day scrubber, the time
// options, the notes with their remedies and the study location. What the
// user types belongs to one study generation; within it the texts follow the
// study's instant, except the time while it is being typed.
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/number.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tabs.hpp>

#include <gui/widgets.hpp>

#include <fmt/core.h>

#include <cmath>

#include "vornet-l10n/interface.hpp"
#include "vornet-sun/sun.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::ui::model {

namespace sunlight_panel {

namespace cmd = app::application::command;
namespace sl = app::application::sunlight;

// The light panel's captions: 12-point text in the caption colour.
void caption(gui::Ui& ui, const MessageId& id) {
  gui::label(ui, message(ui.ctx(), id), Palette::of(ui).muted_text, gui::FontId{12, gui::FontFamily::Proportional});
}

// The pointer looks into the Regional object and is valid only while that object is kept alive.
const std::vector<std::string>* labels_of(const std::shared_ptr<const Regional>& regional) {
  return regional ? &regional->times.labels : nullptr;
}

// The label table is indexed by minute of the day, so 810 is half past one in the afternoon in the
// region's own format. Without a region, or past the end of the table, there is no label and
// callers supply a fallback.
std::optional<std::string> label_at(const std::shared_ptr<const Regional>& regional, std::size_t minute) {
  const auto* labels = labels_of(regional);
  if (!labels || minute >= labels->size()) return std::nullopt;
  return (*labels)[minute];
}

// The study's local date and time, when it has an instant that converts.
std::optional<sun::DateTime> study_local(const sl::Sunlight& study) {
  const auto offset = study.effective_offset();
  if (!study.instant || !offset) return std::nullopt;
  auto local = sun::time::local(*study.instant, *offset);
  return local ? std::optional(*local) : std::nullopt;
}

}  // namespace sunlight_panel

namespace sunlight {

// Drops everything typed for the previous study generation. The date input is replaced whole, so
// its today override has to be carried across by hand. Clearing seen_mode and the date text makes
// the next sunlight_controls write both fields afresh.
void Controls::reset_drafts() {
  seen_mode = false;
  failure_text.reset();
  auto today = date.today_override;
  date = form_controls::date_input::DateInput{};
  date.today_override = today;
  time_draft.clear();
  playback_cache.reset();
}

// Changes the format of the time text without changing the time it states. The region held here is
// the one the draft is written in, so it must not be swapped without rewriting the draft, nor
// while the user is typing.
void Controls::use_clock_region(std::shared_ptr<const Regional> next) {
  if (editing_time || !next) return;
  if (!clock_region) {
    if (time_draft.empty()) clock_region = std::move(next);
    return;
  }
  if (clock_region->locale == next->locale) return;
  // The old region has to read the text, since only it knows the format. If it cannot and the text
  // is not empty, the old region stays and the user's input is left as it is.
  auto parsed = clock_region->times.parse(time_draft);
  if (!parsed) {
    if (time_draft.empty()) clock_region = std::move(next);
    return;
  }
  clock_region = std::move(next);
  // 13:30 becomes 13 * 60 + 30 = 810, and the same entry of the new region's table replaces the
  // draft.
  const std::size_t minute = std::size_t(parsed->hour) * 60 + parsed->minute;
  if (auto label = sunlight_panel::label_at(clock_region, minute); label && minute < 65536) time_draft = *label;
}

}  // namespace sunlight

// Offers the sunlight tab only for a scene that carries sun data; other scenes get a plain heading
// and leave the chosen tab untouched. Returns true in the frame the close button is clicked, and
// the caller does the closing.
bool ModelParts::light_panel_header(gui::Ui& ui) {
  bool close = false;
  ui.horizontal([&](gui::Ui& row) {
    const auto& scene = desk.app.state().reader.shown_model();
    if (scene && scene->environment.sun.has_value()) {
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
  auto& c = view.sunlight;
  const auto generation = desk.app.state().model.sunlight.changes;
  // Text typed for one generation must not be applied to the next, so a new number empties the
  // drafts.
  if (generation != c.generation) {
    c.generation = generation;
    c.reset_drafts();
  }
  // Escape belongs to the sunlight fields while one is typed in or the
  // calendar is open.
  view.sunlight_drafts = c.editing_time || c.date.focused || c.date.open ? 1 : 0;
}

// Reads both fields, turns them into an instant with the given offset and sends it to the study.
// If any step fails, the message goes to failure_text, no instant is sent and the typed text stays
// for the user to correct.
void ModelParts::apply_sunlight_text(std::int32_t offset) {
  namespace cmd = sunlight_panel::cmd;
  namespace sl = sunlight_panel::sl;
  auto& c = view.sunlight;
  gui::Context& ctx = desk.ctx;
  // Sent before the texts are checked, so it takes effect even when they turn out to be unusable.
  if (const auto& clock = desk.services.model.local_now) desk.dispatch(cmd::ChangeSunlight{sl::action::FollowNow{false, *clock}});
  std::optional<std::string> error;
  const auto date = c.date.value();
  if (!date) error = message(ctx, msg::DateInputHelp{c.date.example()});
  // The draft is written in the clock's own region, which can lag behind the current one, so that
  // region is asked first.
  const auto& formats = c.clock_region ? c.clock_region : desk.localization.regional();
  std::optional<localization::TimeOfDay> time;
  if (formats)
    if (auto t = formats->times.parse(c.time_draft)) time = *t;
  // Runs even if the date has already failed; when both are unusable, the time's message is the
  // one that remains.
  if (!time) {
    const auto example = sunlight_panel::label_at(formats, 810).value_or("13:30");
    error = message(ctx, msg::Text{"ui-time-help", example});
  }
  if (!error) {
    // Zero padding gives the parser one fixed form whatever the region: 5 June 2024 at 9:05
    // becomes 2024-06-05 and 09:05.
    const auto day = fmt::format("{:04}-{:02}-{:02}", date->year, date->month, date->day);
    const auto clock = fmt::format("{:02}:{:02}", time->hour, time->minute);
    auto instant = sun::time::parse(day, clock, offset);
    if (instant) {
      c.failure_text.reset();
      desk.dispatch(cmd::ChangeSunlight{sl::action::SetInstant{*instant}});
      return;
    }
    error = failure::text(ctx, app::Failure(app::FailureCode::SunDateUnusable));
  }
  c.failure_text = std::move(error);
}

// Asks the study for a playback range only when the date or offset differs from the cached pair,
// so it can be called on each frame. A missing offset or unreadable date answers Unknown and
// leaves the cache alone; reset_drafts drops it with the study generation.
sunlight::Playable ModelParts::sunlight_playback_available() {
  auto& c = view.sunlight;
  const auto& study = desk.app.state().model.sunlight;
  const auto offset = study.effective_offset();
  const auto date = c.date.value();
  if (!offset || !date) return sunlight::Playable::Unknown;
  if (c.playback_cache && c.playback_cache->date == *date && c.playback_cache->offset == *offset)
    return sunlight::Playable(c.playback_cache->answer);
  const bool range = study.playback_range_for_date(sun::Date{date->year, std::uint8_t(date->month), std::uint8_t(date->day)}).has_value();
  // The stored 1 or 0 is cast straight back to Playable on a hit, so these numbers have to agree
  // with Yes and No.
  c.playback_cache = sunlight::PlaybackCache{*date, *offset, std::uint8_t(range ? 1 : 0)};
  return range ? sunlight::Playable::Yes : sunlight::Playable::No;
}

// Draws the panel from top to bottom at fixed distances from top, after bringing the texts in line
// with the region and the study. An edit in a field and a move of the scrubber both end in
// apply_sunlight_text.
void ModelParts::sunlight_controls(gui::Ui& ui, float width, float top) {
  using namespace sunlight_panel;
  gui::Context& ctx = desk.ctx;
  auto& c = view.sunlight;
  const Palette& palette = Palette::of(ui);
  // The height the preview took, spacing included. It is added to the base below, so every fixed
  // position moves down by the same amount.
  float sky = 0;
  if (c.sky_preview.shown) {
    const float before = ui.cursor().y;
    c.sky_preview.show(ui);
    ui.add_space(8);
    sky = ui.cursor().y - before;
  }
  const auto regional = desk.localization.regional();
  c.date.use_region(regional);
  c.use_clock_region(regional);

  const auto& study = desk.app.state().model.sunlight;
  // The early returns guarantee a site and an offset for all that follows; the study location and
  // both calls that apply text dereference them without a further test.
  if (!study.site) {
    if (study.site_failure) gui::label(ui, failure::text(ctx, *study.site_failure));
    gui::label(ui, message(ctx, msg::Plain{"ui-published-location-north-and-utc-offset-are-required-for-geographic"}),
               palette.muted_text, ui.style().font(gui::TextStyle::Small));
    return;
  }
  const auto offset = study.effective_offset();
  if (!offset) {
    gui::label(ui, message(ctx, msg::Plain{"ui-the-published-time-offset-is-unsupported-existing-lighting-is-retain"}));
    return;
  }

  // Follow the study: rewrite the texts whenever its instant moved.
  const auto clock = desk.services.model.local_now;
  const auto local = study_local(study);
  // The texts are due for rewriting when the instant is new or different, and also once when a
  // study that had an instant loses it.
  const bool moved = study.instant ? (!c.seen_mode || c.seen_instant != *study.instant) : c.seen_mode;
  if (moved || c.date.text.empty()) {
    c.seen_mode = study.instant.has_value();
    c.seen_instant = study.instant.value_or(0);
    // Without a usable study time the clock's local time fills the fields; if that is missing too,
    // the texts stay as they are.
    if (const auto found = local ? local : clock) {
      const Date day{found->date.year, found->date.month, found->date.day};
      // Text being typed that already reads the study's date stays as typed.
      const auto typed = c.date.value();
      if (!c.date.focused || !typed || *typed != day) c.date.set(day);
      const auto& formats = c.clock_region ? c.clock_region : regional;
      // A rewrite in the middle of typing would replace the user's half-finished time, so the
      // draft waits until the field loses focus.
      if (!c.editing_time)
        if (auto label = label_at(formats, std::size_t(found->hour) * 60 + found->minute)) c.time_draft = *label;
      c.failure_text.reset();
    }
  }

  const float P = top + sky;
  // Moves the cursor down to k points below the base, or does nothing if the content has already
  // passed it. The gap is rounded to 1/32 of a point: with P at 100, k at 68 and the cursor at
  // 150.01, 17.99 becomes 18.
  auto reach = [&](float k) {
    const float gap = P + k - ui.cursor().y;
    if (gap > 0) ui.add_space(std::round(gap * 32) / 32);
  };
  reach(68);
  caption(ui, msg::Plain{"ui-date"});
  reach(88);
  bool edited = false;
  // The generation is part of the id, so widget state kept for an earlier study does not carry
  // over to this one.
  ui.push_id(gui::Id::from("sunlight-study").with(c.generation), [&](gui::Ui& scoped) {
    scoped.set_width(width);
    edited = c.date.show(scoped, {1901, 2099});
  });
  if (c.date.popup) desk.layout.occluders.push_back(*c.date.popup);
  reach(144);
  caption(ui, msg::Plain{"ui-time"});
  reach(164);
  ui.horizontal([&](gui::Ui& row) {
    row.spacing().item_spacing.x = 16;
    const std::string before = c.time_draft;
    form_controls::text::TextField time{std::nullopt, &c.time_draft, gui::Id::from("sunlight-time"), 16,
                                        c.failure_text.has_value()};
    // Leaves 48 points for the spacing and the play button, but keeps the field at least 80 wide:
    // 320 gives 272, and 100 gives 80.
    gui::Response r = time.show(row, std::max(width - 48, 80.0f));
    // Recorded after drawing, so the checks on editing_time earlier in this function see the focus
    // of the frame before.
    c.editing_time = r.has_focus;
    edited = edited || c.time_draft != before;
    play_button(row);
  });
  if (edited) apply_sunlight_text(*offset);

  // The scrubber over the minute of the study's day, or of the clock's.
  std::optional<std::uint32_t> minute;
  if (const auto at = local ? local : clock) minute = std::uint32_t(at->hour) * 60 + at->minute;
  if (minute) {
    reach(212);
    std::uint32_t value = *minute;
    // 1439 is the last minute of a day, 24 * 60 - 1, which is 23:59.
    const bool scrubbed = form_controls::slider::scrubber(ui, value, {0, 1439}).changed;
    reach(240);
    const gui::Rect marks = ui.allocate_space({ui.available_width(), 17});
    const gui::FontId small = ui.style().font(gui::TextStyle::Small);
    auto mark = [&](std::size_t m, const char* fallback) { return label_at(regional, m).value_or(fallback); };
    ui.painter().text(marks.min, gui::Align2::LeftTop, mark(0, "00:00"), small, palette.muted_text);
    ui.painter().text({marks.center().x, marks.min.y}, gui::Align2::CenterTop, mark(720, "12:00"), small,
                      palette.muted_text);
    ui.painter().text({marks.max.x, marks.min.y}, gui::Align2::RightTop, mark(1439, "23:59"), small,
                      palette.muted_text);
    if (scrubbed) {
      // The label must be in the draft before the call, because apply_sunlight_text reads the text
      // and not the slider. Dragging to 1155 writes the label for 19:15, which is then parsed like
      // typed input.
      if (auto label = label_at(c.clock_region, value)) c.time_draft = *label;
      apply_sunlight_text(*offset);
    }
  }
  reach(272);
  time_options(ui);
  sunlight_notes(ui);
  reach(312);
  ui.add_space(8);
  const std::string place = study.site->place ? *study.site->place : message(ctx, msg::Plain{"ui-published-location"});
  kit::line_label(ui, message(ctx, msg::Text{"ui-study-location", place}), ui.style().font(gui::TextStyle::Small),
                  palette.muted_text, ui.available_width(), 17, 0);
  // Pads the panel to a height of 344 below the base, so it does not shrink when the notes are
  // short.
  reach(344);
}

}  // namespace vornet::ui::model
