// The sunlight panel against the study it edits: drafts that belong to one
// study generation, the scrubber, play and summer time applying what was
// typed first, the date text kept while it reads the study's date, the fixed
// row places and the panel without a site.
#include "model/model_rig.hpp"
#include "panels_rig.hpp"
#include "vornet-sun/sun.hpp"

namespace sunlight_study_test {

using model_test::Rig;
namespace cmd = model_test::cmd;
namespace action = vornet::app::application::sunlight::action;

void with_sun(app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }

// A site with no published date and time: the study starts without an instant.
void site_without_time(app_test::ModelExtras& e) {
  with_sun(e);
  vornet::model::ProjectLocation place;
  place.coordinates = vornet::model::Coordinates{47.5, 19.0};
  place.north = 0;
  place.utc_offset = 60;
  place.city = "Szeged";
  e.location = place;
}

const gui::AccessNode* field_with(Rig& rig, bool colon) {
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::TextInput && (n.info.value.find(':') != std::string::npos) == colon) return &n;
  return nullptr;
}

bool shows(Rig& rig, std::string_view text) {
  for (const auto& n : rig.h.output().access.nodes)
    if (panels_test::plain(n.info.label) == text) return true;
  return false;
}

void retype(Rig& rig, const gui::AccessNode* field, std::string_view text) {
  ASSERT_NE(field, nullptr) << panels_test::dump(rig.h);
  rig.h.click_at(field->bounds.center());
  rig.settle();
  rig.h.key(gui::Key::A, {false, true, false, false});
  rig.h.type(std::string(text));
  rig.settle();
}

std::optional<vornet::sun::DateTime> study_local(Rig& rig) {
  const auto& study = rig.app().state().model.sunlight;
  if (!study.instant) return std::nullopt;
  auto local = vornet::sun::time::local(*study.instant, *study.effective_offset());
  return local ? std::optional(*local) : std::nullopt;
}

// The kinds of the sunlight changes sent, in order.
std::vector<std::size_t> kinds(Rig& rig) {
  std::vector<std::size_t> out;
  for (const auto& c : rig.sent<cmd::ChangeSunlight>()) out.push_back(c.action.index());
  return out;
}
constexpr std::size_t kSetInstant = 0, kFollowNow = 2, kPlay = 4, kSummer = 6;

TEST(SunlightStudy, ANewStudyForgetsWhatWasTyped) {
  Rig rig(with_sun, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  retype(rig, field_with(rig, true), "soon");
  rig.h.tab();
  rig.settle();
  ASSERT_TRUE(rig.desk->widgets().model.sunlight.failure_text);
  const auto generation = rig.app().state().model.sunlight.changes;
  // Opening the project again makes a new study.
  app_test::show_model(rig.app(), app_test::opener(app_test::model_book(true), rig.faults));
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  EXPECT_NE(rig.app().state().model.sunlight.changes, generation);
  EXPECT_FALSE(rig.desk->widgets().model.sunlight.failure_text);
  const auto* time = field_with(rig, true);
  ASSERT_NE(time, nullptr) << panels_test::dump(rig.h);
  EXPECT_NE(time->info.value, "soon");
}

TEST(SunlightStudy, TheScrubbersRightEndIsTheDaysLastMinute) {
  Rig rig(with_sun, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  const gui::AccessNode* track = nullptr;
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::Slider) track = &n;
  ASSERT_NE(track, nullptr) << panels_test::dump(rig.h);
  rig.commands.clear();
  rig.h.click_at({track->bounds.max.x - 1, track->bounds.center().y});
  rig.settle();
  ASSERT_FALSE(rig.sent<cmd::ChangeSunlight>().empty());
  EXPECT_EQ(kinds(rig).back(), kSetInstant);
  const auto local = study_local(rig);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->hour * 60 + local->minute, 1439);
  const auto* time = field_with(rig, true);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->info.value, "11:59\u202fPM");
}

// Play and summer time take a typed date and time first when the study has
// no instant yet; with one they act on it alone.
TEST(SunlightStudy, PlayAndSummerTimeApplyTypedTextsFirst) {
  struct Case {
    const char* name;
    std::size_t kind;
  };
  for (const Case c : {Case{"Play daylight study", kPlay}, Case{"Summer time", kSummer}}) {
    SCOPED_TRACE(c.name);
    Rig rig(site_without_time, false, {1280, 1400});  // tall enough for the open time options
    rig.app().dispatch(cmd::SetViewPanel{2});
    rig.settle();
    ASSERT_FALSE(rig.app().state().model.sunlight.instant) << panels_test::dump(rig.h);
    if (c.kind == kSummer) {
      rig.h.click("Time options");
      rig.settle();
    }
    rig.commands.clear();
    const gui::AccessNode* target = nullptr;
    for (const auto& n : rig.h.output().access.nodes)
      if (panels_test::plain(n.info.label) == c.name && n.info.role != gui::Role::Label)
        target = &n;
    ASSERT_NE(target, nullptr) << panels_test::dump(rig.h);
    rig.h.click_at(target->bounds.center());
    rig.settle();
    const auto sent = kinds(rig);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], kFollowNow);
    EXPECT_EQ(sent[1], kSetInstant);
    EXPECT_EQ(sent[2], c.kind);
    EXPECT_TRUE(rig.app().state().model.sunlight.instant);
  }
}

TEST(SunlightStudy, ATypedDateStaysAsTypedWhileItReadsTheStudysDate) {
  Rig rig(with_sun, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  retype(rig, field_with(rig, false), "2024-07-22");
  const auto local = study_local(rig);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->date, (vornet::sun::Date{2024, 7, 22}));
  const auto* date = field_with(rig, false);
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->info.value, "2024-07-22");
  EXPECT_FALSE(rig.desk->widgets().model.sunlight.failure_text);
  // A day outside the calendar is refused with the date help.
  rig.commands.clear();
  retype(rig, field_with(rig, false), "2024-02-30");
  for (auto k : kinds(rig)) EXPECT_EQ(k, kFollowNow);
  EXPECT_EQ(study_local(rig)->date, (vornet::sun::Date{2024, 7, 22}));
  EXPECT_TRUE(shows(rig, "Enter a valid date, such as 10/31/2026, or YYYY-MM-DD.")) << panels_test::dump(rig.h);
}

TEST(SunlightStudy, RowsKeepTheirPlaces) {
  Rig rig(with_sun, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  const auto* date = rig.h.node("Date");
  const auto* time = rig.h.node("Time");
  ASSERT_TRUE(date && time) << panels_test::dump(rig.h);
  EXPECT_NEAR(time->bounds.min.y - date->bounds.min.y, 76, 1.0 / 32);
  const auto* field = field_with(rig, false);
  ASSERT_NE(field, nullptr);
  // The text sits a little inside the date field's frame.
  EXPECT_NEAR(field->bounds.min.y - date->bounds.min.y, 22, 3);
}

TEST(SunlightStudy, WithoutASiteOnlyTheNoteShows) {
  Rig rig(with_sun, false);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  ASSERT_NE(rig.h.node("Sunlight"), nullptr) << panels_test::dump(rig.h);
  EXPECT_TRUE(shows(rig, "Published location, north and UTC offset are required for geographic sunlight."))
      << panels_test::dump(rig.h);
  EXPECT_EQ(rig.h.node("Date"), nullptr);
  EXPECT_EQ(field_with(rig, true), nullptr);
}

}  // namespace sunlight_study_test
