// The sun study: site, offset and playback range answers, and the clock acting
// on a shown model (set, follow, noon, summer time, playback, compass).
#include <gtest/gtest.h>

#include <cmath>

#include "kit/app/model_fixture.hpp"

namespace sunlight_test {

using namespace app_test;
using application::sunlight::Sunlight;
namespace act = application::sunlight::action;

namespace {

// Minutes ahead of UTC in standard time; summer time adds another 60 on top.
constexpr std::int32_t kBudapestOffset = 60;

// Builds a study directly, without an app or a model. The instant stays unset, so a caller that
// wants a playback range has to assign one.
Sunlight at_site(double latitude, double longitude, std::int32_t offset) {
  Sunlight s;
  s.site = application::sunlight::Site{latitude, longitude, 0, offset, std::nullopt};
  return s;
}

// The instant of a local clock inside the study's years; a clock outside them
// fails the test (through the thrown access error) instead of reading an
// instant out of the error's bytes.
sun::Instant instant_of(const sun::DateTime& local, std::int32_t offset) {
  return sun::time::study_instant(local, offset).value();
}

// A complete, usable location. Tests vary the north angle, in degrees, or clear single fields
// afterwards to make the site unusable.
model::ProjectLocation budapest(double north = 0) {
  model::ProjectLocation l;
  l.coordinates = model::Coordinates{47.5, 19.04};
  l.north = north;
  l.utc_offset = kBudapestOffset;
  l.city = "Budapest";
  return l;
}

// A local clock without an offset, so its instant depends on the one it is read with: 11:00 UTC at
// 60 minutes, 10:00 UTC at 120.
const sun::DateTime kMidsummer{{2021, 6, 21}, 12, 0, 0};

// A model at the site shown in the 3D view, with its study built.
void show_at(ModelApp& m, std::optional<model::ProjectLocation> location) {
  // The location has to be in place before the model is shown, because the study takes its site
  // from it.
  m.extras->location = std::move(location);
  show_model(m.app);
  // No clock is being followed yet, so the tick has no waiting time to return.
  EXPECT_FALSE(m.app.tick_sunlight(kMidsummer, false));
}

}  // namespace

// The three answers build on each other: the offset needs a site, and the range needs the offset,
// an instant and a day with both sunrise and sunset. A failure in an earlier answer therefore
// reappears in the later ones.
TEST(SunlightRanges, Answers) {
  struct Case {
    const char* name;
    Sunlight sunlight;
    std::optional<sun::Instant> instant;
    std::optional<std::string> site, offset, range;  // failure codes, none for an answer
  };
  // A failure recorded while reading the location takes the place of the general sun.data_missing.
  Sunlight recorded;
  recorded.site_failure = Failure(FailureCode::SourceUnavailable).with_cause("location unreadable");
  // 1400 minutes plus 60 for summer time is 1460, beyond the limit of 1439, so the site is known
  // but its offset is not usable.
  Sunlight far_east = at_site(10, 170, 1400);
  far_east.summer_time = true;
  // At 78.2 degrees north the sun does not set on this day and does not rise on the December one,
  // which leaves no sunrise and sunset to bound a range.
  const auto polar_summer = instant_of({{2021, 6, 21}, 12, 0, 0}, 60);
  const auto polar_winter = instant_of({{2021, 12, 21}, 12, 0, 0}, 60);
  // Instants are seconds since 1970, so the 0 in the first rows is a real instant and those rows
  // fail for the site or the offset. The 2100 row adds 3600 seconds to the last minute of 2099
  // because instant_of throws for a clock in 2100.
  const std::vector<Case> cases = {
      {"no location", Sunlight{}, 0, "sun.data_missing", "sun.data_missing", "sun.data_missing"},
      {"recorded failure", recorded, 0, "source.unavailable", "source.unavailable", "source.unavailable"},
      {"summer time beyond 1439 minutes", far_east, 0, std::nullopt, "sun.data_missing", "sun.data_missing"},
      {"no study instant", at_site(47.5, 19.04, 60), std::nullopt, std::nullopt, std::nullopt, "sun.date_unusable"},
      {"polar day", at_site(78.2, 15.6, 60), polar_summer, std::nullopt, std::nullopt, "sun.date_unusable"},
      {"polar night", at_site(78.2, 15.6, 60), polar_winter, std::nullopt, std::nullopt, "sun.date_unusable"},
      {"year 2100", at_site(47.5, 19.04, 60), instant_of({{2099, 12, 31}, 23, 59, 0}, 0) + 3600, std::nullopt,
       std::nullopt, "sun.date_unusable"},
      {"ordinary day", at_site(47.5, 19.04, 60), instant_of(kMidsummer, 60), std::nullopt, std::nullopt,
       std::nullopt},
  };
  // Each case is copied, since its instant is written into the study below and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.sunlight.instant = c.instant;
    // Generic because the three answers hold different value types; a successful answer maps to no
    // code.
    auto code = [](const auto& answer) -> std::optional<std::string> {
      if (answer) return std::nullopt;
      return std::string(answer.error().code());
    };
    EXPECT_EQ(code(c.sunlight.known_site()), c.site);
    EXPECT_EQ(code(c.sunlight.effective_offset()), c.offset);
    EXPECT_EQ(code(c.sunlight.playback_range()), c.range);
  }
  // The recorded failure must come back whole, not just with the same code.
  EXPECT_EQ(recorded.known_site().error(), *recorded.site_failure);
}

TEST(SunlightRanges, RunHalfAnHourBeyondSunriseAndSunset) {
  for (const bool summer : {false, true}) {
    SCOPED_TRACE(summer);
    auto s = at_site(47.5, 19.04, kBudapestOffset);
    s.summer_time = summer;
    // The instant only selects the day here: 12:00 at offset 60 is 13:00 in summer time, still 21
    // June.
    s.instant = instant_of(kMidsummer, 60);
    const auto range = s.playback_range();
    ASSERT_TRUE(range);
    const std::int32_t offset = summer ? 120 : 60;
    // The expected bounds come from the daylight function itself, called with the effective
    // offset; the range widens them by 1800 seconds at both ends.
    const auto day = sun::daylight::daylight({2021, 6, 21}, {47.5, 19.04, offset});
    ASSERT_TRUE(day);
    EXPECT_EQ(range->start, day->first - 1800);
    EXPECT_EQ(range->end, day->second + 1800);
    // Budapest at midsummer: sunrise before 05:00 standard time, sunset after 20:30.
    const auto start = sun::time::local(range->start, 60);
    // Both runs are read in standard time, so the same hour limits hold with and without summer
    // time.
    const auto end = sun::time::local(range->end, 60);
    EXPECT_EQ(start->date, (sun::Date{2021, 6, 21}));
    EXPECT_LT(start->hour, 5);
    EXPECT_GE(end->hour, 20);
    EXPECT_EQ(s.playback_range_for_date({2021, 6, 21}), range);
  }
}

TEST(SunlightClock, SetInstantClockNoonAndSummerTime) {
  ModelApp m;
  show_at(m, budapest(30));
  // A reference into the live model, so the checks after each dispatch see the updated study.
  const auto& study = m.model().sunlight;
  ASSERT_TRUE(study.site);
  EXPECT_EQ(study.site->place, "Budapest");
  auto& app = m.app;

  app.dispatch(cmd::ChangeSunlight{act::SetClock{kMidsummer}});
  const auto t = instant_of(kMidsummer, 60);
  ASSERT_EQ(study.instant, t);
  // The minute is the instant in whole minutes since 1970, not the minute within the hour.
  EXPECT_EQ(study.minute, t / 60);
  EXPECT_TRUE(study.geographic);
  const auto position = *sun::position(t, 47.5, 19.04);
  const auto& degrees = m.model().environment.sun_degrees;
  // The model's angle is north minus azimuth. Adding 720 keeps the value positive, as fmod would
  // otherwise return a negative remainder: an azimuth of 180 gives 30 - 180 + 720 = 570, which
  // becomes 210.
  EXPECT_FLOAT_EQ(degrees[0], static_cast<float>(std::fmod(30 - *position.azimuth + 720, 360)));
  EXPECT_FLOAT_EQ(degrees[1], static_cast<float>(position.elevation));
  EXPECT_GT(degrees[1], 60);  // high summer sun at noon

  // Summer time keeps the local time and moves the instant an hour earlier.
  app.dispatch(cmd::ChangeSunlight{act::SetSummerTime{true}});
  EXPECT_TRUE(study.summer_time);
  EXPECT_EQ(study.instant, t - 3600);
  EXPECT_EQ(sun::time::local(*study.instant, 120)->hour, 12);

  app.dispatch(cmd::ChangeSunlight{act::Noon{}});
  // Summer time is still on, so noon is computed with 120 minutes, for the date the study already
  // shows.
  EXPECT_EQ(study.instant, *sun::noon({2021, 6, 21}, {47.5, 19.04, 120}));

  // A date outside 1901 to 2099 is unusable and leaves the sun where it was.
  const auto before = degrees;
  // 2100-01-01 12:00 UTC, a day after the study's last noon.
  const sun::Instant new_year_2100 = instant_of({{2099, 12, 31}, 12, 0, 0}, 0) + 86'400;
  // Confirms that the added day really lands in 2100; otherwise the refusal below would test the
  // wrong date.
  ASSERT_EQ(new_year_2100, 4'102'488'000);
  app.dispatch(cmd::ChangeSunlight{act::SetInstant{new_year_2100}});
  ASSERT_TRUE(study.failure);
  EXPECT_EQ(study.failure->code(), "sun.date_unusable");
  // The reference degrees shows the current sun, while before is a copy taken ahead of the refused
  // action.
  EXPECT_EQ(degrees, before);
  app.dispatch(cmd::ChangeSunlight{act::SetClock{{{1900, 6, 1}, 12, 0, 0}}});
  EXPECT_EQ(study.failure->code(), "sun.date_unusable");
  app.dispatch(cmd::ChangeSunlight{act::SetClock{kMidsummer}});
  // A later action that succeeds clears the stored failure.
  EXPECT_FALSE(study.failure);

  // Moving the sun by hand ends the study's geographic direction.
  auto environment = m.model().environment;
  environment.sun_degrees = {10, 10};
  app.dispatch(cmd::SetModelEnvironment{environment});
  EXPECT_FALSE(study.geographic);
}

TEST(SunlightClock, AModelWithoutASiteStoresDataMissingForEveryAction) {
  ModelApp m;
  auto location = budapest();
  // Coordinates alone do not make a site: without an offset, local clocks cannot be turned into
  // instants.
  location.utc_offset.reset();
  show_at(m, location);
  const auto degrees = m.model().environment.sun_degrees;
  const std::vector<application::sunlight::Action> actions = {
      act::SetInstant{instant_of(kMidsummer, 60)}, act::SetClock{kMidsummer}, act::FollowNow{true, kMidsummer},
      act::Noon{}, act::Play{true}, act::SetSummerTime{true}};
  for (const auto& action : actions) {
    SCOPED_TRACE(action.index());
    m.app.dispatch(cmd::ChangeSunlight{action});
    const auto& failure = m.model().sunlight.failure;
    ASSERT_TRUE(failure);
    // Without an instant, summer time reports that first.
    EXPECT_EQ(failure->code(), action.index() == 6 ? "sun.date_unusable" : "sun.data_missing");
    EXPECT_EQ(m.model().environment.sun_degrees, degrees);
    // A refused FollowNow or Play must not leave its mode switched on.
    EXPECT_FALSE(m.model().sunlight.following);
    EXPECT_FALSE(m.model().sunlight.playback);
  }
  // The compass needs only the north angle.
  EXPECT_TRUE(m.app.compass_bearing());
}

TEST(SunlightClock, NorthAngles) {
  struct Case {
    double north;
    bool valid;
    double stored;
  };
  // A full turn of 360 is stored as 0, while values outside 0 to 360 and NaN are rejected instead
  // of being wrapped.
  for (const auto& c : {Case{360, true, 0}, Case{0, true, 0}, Case{90, true, 90}, Case{360.5, false, 0},
                        Case{-1, false, 0}, Case{std::nan(""), false, 0}}) {
    SCOPED_TRACE(c.north);
    ModelApp m;
    show_at(m, budapest(c.north));
    const auto& study = m.model().sunlight;
    EXPECT_EQ(study.north_valid, c.valid);
    // An unusable north angle takes the whole site away, even though the coordinates and offset
    // are good.
    EXPECT_EQ(study.site.has_value(), c.valid);
    EXPECT_EQ(m.app.compass_bearing().has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(study.known_site().error().code(), "sun.data_missing");
      // Without a valid north there is no bearing, and dereferencing the empty optional below
      // would be undefined.
      continue;
    }
    EXPECT_EQ(study.north, c.stored);
    // Turning north turns the bearing by the same angle.
    ModelApp zero;
    show_at(zero, budapest(0));
    const auto bearing = *m.app.compass_bearing();
    // The sum can pass a full turn and is folded back: a bearing of 300 turned by 90 becomes 30.
    EXPECT_NEAR(std::fmod(*zero.app.compass_bearing() + c.stored, 360), bearing, 1e-9);
    EXPECT_GE(bearing, 0);
    EXPECT_LT(bearing, 360);
  }
}

TEST(SunlightClock, PublishedSunDate) {
  struct Case {
    const char* name;
    model::LocalDateTime date;
    bool by_date;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"31 February", {2021, 2, 31, 12, 0, 0}, true, "sun.date_unusable"},
      {"hour 24", {2021, 2, 3, 24, 0, 0}, true, "sun.date_unusable"},
      {"year 2150", {2150, 2, 3, 12, 0, 0}, true, "sun.date_unusable"},
      {"follows its date", {2021, 6, 21, 12, 0, 0}, true, std::nullopt},
      {"kept without following", {2021, 6, 21, 12, 0, 0}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelApp m;
    // The published date is set before show_at, because showing the model is what builds the study
    // from it.
    m.extras->environment.sun_time = c.date;
    m.extras->environment.sun_by_date = c.by_date;
    show_at(m, budapest());
    const auto& study = m.model().sunlight;
    EXPECT_EQ(study.failure ? std::optional<std::string>(study.failure->code()) : std::nullopt, c.failure);
    if (c.failure) continue;
    EXPECT_EQ(study.instant, instant_of(kMidsummer, 60));
    // The date is kept as the instant in both cases, but the sun's direction follows it only when
    // by_date is set.
    EXPECT_EQ(study.geographic, c.by_date);
    EXPECT_EQ(study.changes, 2u);  // reset when the book was opened, rebuilt for its model
  }
}

TEST(SunlightClock, FollowingTheClockRecomputesOncePerMinute) {
  ModelApp m;
  show_at(m, budapest());
  const auto& study = m.model().sunlight;
  // Remembered to show later that following the clock moves the sun without replacing the study.
  const auto changes = study.changes;
  sun::DateTime now = kMidsummer;
  now.second = 15;
  m.app.dispatch(cmd::ChangeSunlight{act::FollowNow{true, now}});
  ASSERT_TRUE(study.following);
  const auto first = study.instant;
  // The tick returns the seconds left until the next full minute: 60 - 15 = 45, and below 60 - 40
  // = 20 and 60 - 5 = 55.
  EXPECT_EQ(m.app.tick_sunlight(now, true), 45);
  now.second = 40;
  EXPECT_EQ(m.app.tick_sunlight(now, true), 20);
  EXPECT_EQ(study.instant, first);  // same minute: not recomputed
  // Passing false yields no waiting time but does not end the following, as the next tick shows.
  EXPECT_FALSE(m.app.tick_sunlight(now, false));
  now.minute = 1;
  now.second = 5;
  EXPECT_EQ(m.app.tick_sunlight(now, true), 55);
  EXPECT_EQ(study.instant, instant_of(now, 60));
  EXPECT_EQ(study.changes, changes);  // the same model: the study is kept
  // Choosing an instant by hand ends the following, so the tick after it has nothing to wait for.
  m.app.dispatch(cmd::ChangeSunlight{act::SetInstant{*first}});
  EXPECT_FALSE(study.following);
  EXPECT_FALSE(m.app.tick_sunlight(now, true));
}

TEST(SunlightClock, PlaybackAndRate) {
  ModelApp m;
  show_at(m, budapest());
  const auto& study = m.model().sunlight;
  // The clock picks the day whose daylight becomes the playback range.
  m.app.dispatch(cmd::ChangeSunlight{act::SetClock{kMidsummer}});
  m.app.dispatch(cmd::ChangeSunlight{act::Play{true}});
  ASSERT_TRUE(study.playback);
  // Copied, because the playback is gone by the time the range's end is compared.
  const auto range = study.playback->range;
  // Playback starts at the beginning of the range, not at the noon set before.
  EXPECT_EQ(study.instant, range.start);
  EXPECT_EQ(study.playback->length, std::chrono::seconds(20));
  // Ten seconds of active frames reach the middle of the range.
  for (int i = 0; i < 100; ++i) m.app.advance_sunlight_playback(std::chrono::milliseconds(100), true);
  // 100 frames of 100 ms make 10 of the 20 seconds, exactly half, so no rounding may build up from
  // frame to frame.
  ASSERT_TRUE(study.playback);
  EXPECT_EQ(study.instant, range.start + (range.end - range.start) / 2);
  // The rest of the range and beyond ends at the range's end.
  m.app.advance_sunlight_playback(std::chrono::seconds(11), true);
  // 10 + 11 seconds overshoot the 20, so the instant stops at the end of the range and the
  // playback is dropped.
  EXPECT_FALSE(study.playback);
  EXPECT_EQ(study.instant, range.end);

  m.app.dispatch(cmd::ChangeSunlight{act::Play{true}});
  ASSERT_TRUE(study.playback);
  // A single frame passed as inactive is enough to end the playback.
  m.app.advance_sunlight_playback(std::chrono::milliseconds(16), false);
  EXPECT_FALSE(study.playback);

  struct Rate {
    std::uint32_t asked, stored;
  };
  // The rate is held between 1 and 600: 0 is raised to 1, 1000 is lowered to 600 and 45 passes
  // unchanged.
  for (const auto& r : {Rate{0, 1}, Rate{1000, 600}, Rate{45, 45}}) {
    // Started again in each round, because setting a rate ends the running playback.
    m.app.dispatch(cmd::ChangeSunlight{act::Play{true}});
    ASSERT_TRUE(study.playback);
    m.app.dispatch(cmd::ChangeSunlight{act::SetRate{r.asked}});
    EXPECT_FALSE(study.playback);
    EXPECT_EQ(study.rate, r.stored);
  }
  m.app.dispatch(cmd::ChangeSunlight{act::Play{true}});
  // The stored rate is the length of the next playback in seconds.
  EXPECT_EQ(study.playback->length, std::chrono::seconds(45));
  // Leaving the model view ends a playback at the next frame.
  show_sheet(m.app);
  m.app.advance_sunlight_playback(std::chrono::milliseconds(16), true);
  EXPECT_FALSE(study.playback);
  // The rate outlasts both the playback and the model view.
  EXPECT_EQ(study.rate, 45u);
}

}  // namespace sunlight_test
