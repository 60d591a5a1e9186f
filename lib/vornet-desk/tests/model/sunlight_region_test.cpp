// The sunlight panel's time text follows the regional format, except while
// the user is typing in it.
#include "model/model_rig.hpp"
#include "panels_rig.hpp"

namespace sunlight_region_test {

using model_test::Rig;
namespace cmd = model_test::cmd;

// Picks the first text input whose value holds a colon, so the text under test must keep one:
// "12:00" and "half:past" are found, a bare "12" would give null.
const gui::AccessNode* time_field(Rig& rig) {
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::TextInput && n.info.value.find(':') != std::string::npos) return &n;
  return nullptr;
}

// Changes one field in a copy of the current settings and sends the whole copy. The tag must be
// one that parse accepts, since its result is dereferenced directly.
void use_format(Rig& rig, const char* tag) {
  auto settings = rig.app().state().settings;
  settings.format_locale = *vornet::app::settings::LocalePreference::parse(tag);
  rig.app().dispatch(cmd::SetSettings{settings});
  rig.settle();
}

TEST(SunlightRegion, TheTimeIsReExpressedUnlessBeingTyped) {
  Rig rig([](app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  use_format(rig, "en-US");
  ASSERT_NE(time_field(rig), nullptr) << panels_test::dump(rig.h);
  EXPECT_EQ(time_field(rig)->info.value, "12:00\u202fPM");
  use_format(rig, "en-GB");
  ASSERT_NE(time_field(rig), nullptr);
  EXPECT_EQ(time_field(rig)->info.value, "12:00");
  // Typing: the text stays as typed whatever the format.
  rig.h.click_at(time_field(rig)->bounds.center());
  rig.settle();
  rig.h.type("3");
  rig.settle();
  // Where the typed 3 lands depends on the caret, so the resulting text is recorded instead of
  // spelled out. It has to differ from 12:00 and outlast the format change.
  const std::string typed = time_field(rig)->info.value;
  EXPECT_NE(typed, "12:00");
  use_format(rig, "en-US");
  ASSERT_NE(time_field(rig), nullptr);
  EXPECT_EQ(time_field(rig)->info.value, typed);
}

TEST(SunlightRegion, ATimeThatDoesNotReadStaysAsTyped) {
  Rig rig([](app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  use_format(rig, "en-GB");
  ASSERT_NE(time_field(rig), nullptr);
  rig.h.click_at(time_field(rig)->bounds.center());
  rig.settle();
  rig.h.key(gui::Key::A, {false, true, false, false});
  rig.h.type("half:past");
  // Tab takes the focus away, so the text is kept here because it does not read as a time, not
  // because the field is still being edited.
  rig.h.tab();
  rig.settle();
  use_format(rig, "en-US");
  ASSERT_NE(time_field(rig), nullptr);
  EXPECT_EQ(time_field(rig)->info.value, "half:past");
}

}  // namespace sunlight_region_test
