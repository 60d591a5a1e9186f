// The sky preview chooser: offered only when asked for exactly, Automatic
// first, then the built-in skies in their order.
#include <vornet-desk/model/parts.hpp>

#include <cstdlib>

#include "model/model_rig.hpp"
#include "panels_rig.hpp"

namespace sky_preview_test {

using model_test::Rig;
namespace cmd = model_test::cmd;
using vornet::ui::model::SkyPreview;

TEST(SkyPreview, ShownOnlyForExactlyOne) {
  struct Case {
    const char* value;
    bool shown;
  };
  // Only the exact text "1" turns the chooser on: padding as in "1 ", a longer "11" and an unset
  // variable (null) leave it off. No sky is picked yet in any of these cases, so index stays
  // empty.
  const Case cases[] = {{"1", true}, {nullptr, false}, {"", false}, {"true", false}, {"1 ", false}, {" 1", false}, {"0", false}, {"11", false}};
  for (const auto& c : cases) {
    const auto s = SkyPreview::from(c.value);
    EXPECT_EQ(s.shown, c.shown) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(s.index, std::nullopt);
  }
}

// Sets the variable for the life of a test and puts the old value back.
struct Variable {
  // Stays empty when the variable was not set before, so the destructor can unset it instead of
  // leaving a value behind.
  std::optional<std::string> old;
  explicit Variable(const char* value) {
    // Copied into a string before setenv runs, since changing the variable may invalidate the
    // pointer getenv returned.
    if (const char* v = std::getenv("VORNET_SKY_PREVIEW")) old = v;
    setenv("VORNET_SKY_PREVIEW", value, 1);
  }
  ~Variable() {
    if (old) setenv("VORNET_SKY_PREVIEW", old->c_str(), 1);
    else unsetenv("VORNET_SKY_PREVIEW");
  }
};

// The result points into the harness's current output, so look the box up again after a settle
// rather than keep the pointer.
const gui::AccessNode* combo(Rig& rig, std::string_view shown) {
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::ComboBox && n.info.value == shown) return &n;
  return nullptr;
}

TEST(SkyPreview, TheChooserLeadsTheSunlightPanel) {
  // Declared before the rig, so the variable is set while the desk is built and is put back only
  // after the rig is destroyed.
  Variable on("1");
  Rig rig([](app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  ASSERT_NE(rig.h.node("Sky"), nullptr) << panels_test::dump(rig.h);
  const auto* box = combo(rig, "Automatic");
  ASSERT_NE(box, nullptr) << panels_test::dump(rig.h);
  // Above the date field.
  const auto* date = rig.h.node("Date");
  ASSERT_NE(date, nullptr);
  EXPECT_LT(box->bounds.max.y, date->bounds.min.y);
  rig.h.click_at(box->bounds.center());
  rig.settle();
  for (auto name : vornet::ui::model::kSkyPreviews) EXPECT_NE(rig.h.node(std::string(name)), nullptr) << name;
  rig.h.click("Belfast Sunset");
  rig.settle();
  EXPECT_EQ(rig.desk->widgets().model.sunlight.sky_preview.index, std::optional<std::uint8_t>(2));
  EXPECT_NE(combo(rig, "Belfast Sunset"), nullptr);
}

TEST(SkyPreview, HiddenWithoutTheVariable) {
  Variable off("true");
  Rig rig([](app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  EXPECT_EQ(combo(rig, "Automatic"), nullptr);
  // The date field shows that the panel is open, so the chooser is not missing merely because the
  // panel never appeared.
  EXPECT_NE(rig.h.node("Date"), nullptr);
}

}  // namespace sky_preview_test
