// The settings dialog on the whole desk: opening, editing, Apply with the
// merge against changes stored meanwhile, Restore, the cache confirmation and
// persistence through the settings file.
#include <vornet-desk/settings/parts.hpp>

#include <kit/temp_env.hpp>

#include "desk_rig.hpp"
#include "vornet-l10n/regional.hpp"
#include "vornet-desktop/settings_store.hpp"

namespace {

using desk_test::Rig;
using vornet::ui::ShellDialog;
namespace cmd = vornet::app::application::command;
namespace settings = vornet::ui::settings;
using vornet::app::settings::QualityPreset;
using vornet::app::settings::Settings;
using vornet::app::settings::Theme;
using State = vornet::app::application::State;

// The ASSERT returns from this helper alone; a test that calls it carries on after a failure here.
void open_settings(Rig& rig) {
  rig.h.click("Menu");
  rig.settle();
  rig.h.click("Settings\u2026");
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::Settings);
}

// Opens the combo box showing `box` and picks `option` from its list.
void pick(Rig& rig, std::string_view box, std::string_view option) {
  // The box is found by the value it shows now, so the caller must know the current setting. With
  // several boxes showing the same value, the last one in the node list is used.
  const gui::AccessNode* combo = nullptr;
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::ComboBox && n.info.value == box) combo = &n;
  ASSERT_NE(combo, nullptr) << box;
  rig.h.click_at(combo->bounds.center());
  rig.settle();
  rig.h.click(option);
  rig.settle();
}

TEST(SettingsDialog, NothingChangedMeansNothingSent) {
  Rig rig;
  open_settings(rig);
  EXPECT_FALSE(rig.h.get("Apply").info.enabled);
  // Drops what opening the dialog sent, so the count below covers the Close click alone.
  rig.commands.clear();
  rig.h.click("Close");
  rig.settle();
  EXPECT_EQ(rig.dialog(), ShellDialog::None);
  EXPECT_EQ(rig.count<cmd::SetSettings>(), 0);
}

TEST(SettingsDialog, ApplyStoresAnEditAndKeepsChangesMadeMeanwhile) {
  Rig rig;
  open_settings(rig);
  pick(rig, "Light", "Dark");
  EXPECT_EQ(rig.desk->widgets().settings.draft.theme, Theme::Dark);
  ASSERT_TRUE(rig.h.get("Apply").info.enabled);
  // Another part of the viewer changes a field while the dialog is open.
  Settings meanwhile = rig.desk->application().state().settings;
  // The draft was taken before this change and still holds the old width. Apply must therefore
  // send the edited theme on top of the stored settings, not the whole draft, or 480 would be
  // lost.
  meanwhile.browser_width = 480;
  rig.desk->application().dispatch(cmd::SetSettings{meanwhile});
  rig.h.click("Apply");
  rig.settle();
  const auto& s = rig.desk->application().state().settings;
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_EQ(s.browser_width, 480);
  // After Apply the draft and the stored settings agree again, so there is nothing left to send,
  // yet the dialog stays open.
  EXPECT_FALSE(rig.h.get("Apply").info.enabled);
  EXPECT_EQ(rig.dialog(), ShellDialog::Settings);
}

TEST(SettingsDialog, RestoreThenApplyWritesOnlyWhatRestoreChanged) {
  State state;
  // Both values differ from the defaults, so restore has two fields to change: 60 goes to 30 and
  // true to false. The fields changed meanwhile are not among them and must survive Apply.
  state.settings.frame_limit = 60;
  state.settings.show_fps = true;
  Rig rig(std::move(state));
  open_settings(rig);
  rig.h.click("Restore all defaults");
  rig.settle();
  EXPECT_NE(rig.h.node("Defaults restored in draft."), nullptr);
  EXPECT_TRUE(rig.h.get("Apply").info.enabled);
  Settings meanwhile = rig.desk->application().state().settings;
  meanwhile.compass_style = vornet::app::settings::CompassStyle::ViewCone;
  meanwhile.mouse_sensitivity = 30;  // a page field restore leaves at its stored value
  rig.desk->application().dispatch(cmd::SetSettings{meanwhile});
  rig.h.click("Apply");
  rig.settle();
  const auto& s = rig.desk->application().state().settings;
  EXPECT_EQ(s.frame_limit, 30);
  EXPECT_FALSE(s.show_fps);
  EXPECT_EQ(s.compass_style, vornet::app::settings::CompassStyle::ViewCone);
  EXPECT_EQ(s.mouse_sensitivity, 30);
  EXPECT_EQ(rig.h.node("Defaults restored in draft."), nullptr);
}



// A switch on each page reaches the stored settings through Apply, one page
// after another in the same open dialog.
TEST(SettingsDialog, EachPagesSwitchesReachTheSettingsOnApply) {
  struct Case {
    const char* tab;
    const char* label;
    // A pointer to member lets one loop read the stored value of whichever switch the row names.
    bool Settings::*field;
  };
  const Case cases[] = {
      {"Drawings", "Show sheet shadow", &Settings::drawing_shadow},
      {"Drawings", "Show sheet link markers", &Settings::show_link_markers},
      {"Models", "Enhanced shading", &Settings::enhanced_shading},
      {"Models", "Invert mouse Y", &Settings::invert_mouse_y},
      {"Storage", "Enable disk cache", &Settings::disk_cache_enabled},
      {"Advanced", "Show FPS", &Settings::show_fps},
      {"Advanced", "Show 2D cache indicators", &Settings::show_cache},
  };
  // One rig serves all rows, so each row also starts from a dialog that has already applied the
  // earlier ones.
  Rig rig;
  open_settings(rig);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    rig.h.click(c.tab);
    rig.settle();
    // Read before the click, so the row checks for a flip and does not depend on the switch's
    // default.
    const bool before = rig.desk->application().state().settings.*c.field;
    // Run anew for each use, because scrolling and settling produce new output in which the box
    // has other bounds.
    auto find = [&] {
      const gui::AccessNode* box = nullptr;
      for (const auto& n : rig.h.output().access.nodes)
        if (n.info.role == gui::Role::CheckBox && n.info.label == c.label) box = &n;
      return box;
    };
    ASSERT_NE(find(), nullptr);
    // The page body is capped in height: scroll until the box is above the buttons.
    for (int turn = 0; turn < 20 && find()->bounds.max.y > rig.h.get("Apply").bounds.min.y - 16; ++turn) {
      // The pointer goes 120 points above Apply so that the wheel turns over the page body. The
      // loop ends once the box clears the buttons by 16 points, or after 20 turns.
      rig.h.move_to({find()->bounds.center().x, rig.h.get("Apply").bounds.min.y - 120});
      rig.h.push(gui::ev::Wheel{{0, -80}, {}});
      rig.settle();
    }
    rig.h.click_at(find()->bounds.center());
    rig.settle();
    ASSERT_TRUE(rig.h.get("Apply").info.enabled);
    rig.h.click("Apply");
    rig.settle();
    EXPECT_EQ(rig.desk->application().state().settings.*c.field, !before);
  }
}

// Sizes typed out of range are brought into range in the draft: what Apply
// stores is always within 1 to 64 GiB.
TEST(SettingsDialog, OutOfRangeCacheSizesAreClampedBeforeTheyAreStored) {
  Rig rig;
  open_settings(rig);
  rig.h.click("Storage");
  rig.settle();
  struct Case {
    const char* typed;
    std::uint16_t stored;
  };
  // The order matters: each row starts from the size the row before stored. After "500" has stored
  // 64, the 1 expected for "0" can't be a leftover, and 12 shows that a size in range passes
  // unchanged.
  for (const auto& c : {Case{"-5", 1}, Case{"500", 64}, Case{"0", 1}, Case{"12", 12}}) {
    SCOPED_TRACE(c.typed);
    const gui::AccessNode* size = nullptr;
    for (const auto& n : rig.h.output().access.nodes)
      if (n.info.role == gui::Role::SpinButton && !size) size = &n;
    ASSERT_NE(size, nullptr);
    rig.h.click_at(size->bounds.center());
    rig.settle();
    // Selects the old number so that the typed text replaces it; Enter then commits the edit
    // before Apply is clicked.
    rig.h.key(gui::Key::A, {false, true, false, false});
    rig.h.type(c.typed);
    rig.h.key(gui::Key::Enter);
    rig.settle();
    rig.h.click("Apply");
    rig.settle();
    EXPECT_EQ(rig.desk->application().state().settings.disk_cache_gib, c.stored);
  }
}

TEST(SettingsDialog, AppliedSettingsSurviveARestartThroughTheFile) {
  kit::IsolatedHome home;
  const auto file = home.config() / "vornet" / "settings.json";
  Settings stored;
  {
    Rig rig;
    open_settings(rig);
    pick(rig, "100 %", "125 %");
    rig.h.click("Apply");
    rig.settle();
    EXPECT_EQ(rig.desk->application().state().settings.interface_scale, 125);
    // The desk hands the settings to be saved out as an effect; the test plays the host's part and
    // writes them itself.
    auto effects = rig.desk->application().take_effects();
    ASSERT_TRUE(effects.settings);
    EXPECT_EQ(effects.settings->interface_scale, 125);
    vornet::desktop::SettingsWriter writer;
    writer.queue(file, *effects.settings);
    // The write finishes in the background, so the loop polls until the writer is idle. Loading
    // the file earlier could miss it.
    while (writer.busy()) {
      if (auto r = writer.poll()) {
        ASSERT_TRUE(*r);
      }
    }
    stored = *effects.settings;
  }
  auto loaded = vornet::desktop::settings_store::load(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->interface_scale, 125);
  // The second desk gets nothing from the first except the loaded file, as after a restart. The
  // 125 percent must come out as a zoom factor of 125 / 100 = 1.25.
  State next;
  next.settings = *loaded;
  Rig again(std::move(next));
  EXPECT_EQ(again.desk->application().state().settings.interface_scale, 125);
  EXPECT_FLOAT_EQ(again.h.ctx().zoom_factor(), 1.25f);
}

TEST(SettingsDialog, CacheConfirmationFocusesCancelAndEscapeReturns) {
  Rig rig;
  rig.services.disk_cache.used_bytes = 1610612736;
  open_settings(rig);
  rig.h.click("Storage");
  rig.settle();
  // 1610612736 bytes / 1073741824 = 1.5 GiB. The label is matched with the isolation marks that
  // formatting puts around the number.
  EXPECT_NE(rig.h.node("\u20681.50\u2069 GiB used"), nullptr);
  rig.h.click("Clear cache\u2026");
  // Two single frames instead of a full settle: Cancel must hold the focus that soon after the
  // click.
  rig.h.step();
  rig.h.step();
  ASSERT_NE(rig.focused(), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "Cancel");
  rig.settle();
  rig.h.key(gui::Key::Escape);
  rig.settle();
  // Escape closes the confirmation alone: the settings dialog stays, and the focus returns to the
  // button that opened the question.
  EXPECT_EQ(rig.dialog(), ShellDialog::Settings);
  EXPECT_EQ(rig.h.node("Clear generated drawing cache?"), nullptr);
  ASSERT_NE(rig.focused(), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "Clear cache\u2026");
  rig.h.click("Clear cache\u2026");
  rig.settle();
  // Without the ellipsis this is the confirming button, not the one on the page that opens the
  // question.
  rig.h.click("Clear cache");
  rig.settle();
  EXPECT_EQ(rig.services.cache_request, std::optional(vornet::ui::CacheRequest::Clear));
}

TEST(SettingsValues, CacheUsageIsCutNotRounded) {
  auto en = vornet::localization::Regional::create("en-GB");
  auto de = vornet::localization::Regional::create("de-DE");
  ASSERT_TRUE(en && de);
  EXPECT_EQ(settings::cache_used(1610612736, &en->numbers), "1.50");
  EXPECT_EQ(settings::cache_used(1610612736, &de->numbers), "1,50");
  // One byte short of 1 GiB is 0.999... and must read 0.99; rounding would show a full 1.00.
  EXPECT_EQ(settings::cache_used(1073741823, &en->numbers), "0.99");
  // Null numbers are accepted and give a plain decimal point.
  EXPECT_EQ(settings::cache_used(0, nullptr), "0.00");
}

TEST(SettingsValues, SensitivityMapsToTenths) {
  struct Case {
    float shown;
    std::optional<std::uint8_t> stored;
  };
  // The shown value times ten, held within 1 to 50: 0.04 gives 0.4 and is raised to 1, 9.0 gives
  // 90 and is lowered to 50, 0.25 gives 2.5 and is stored as 2. NaN has no stored value.
  for (auto c : {Case{1.0f, 10}, Case{2.3f, 23}, Case{0.1f, 1}, Case{5.0f, 50}, Case{0.04f, 1}, Case{9.0f, 50},
                 Case{0.25f, 2}, Case{std::numeric_limits<float>::quiet_NaN(), std::nullopt}})
    EXPECT_EQ(settings::sensitivity_from(c.shown), c.stored) << c.shown;
}

TEST(SettingsValues, PresetsWriteTheirSixValues) {
  Settings s;
  auto best = settings::with_preset(s, QualityPreset::Best, QualityPreset::Balanced);
  EXPECT_EQ(vornet::app::settings::quality(best), QualityPreset::Best);
  EXPECT_FALSE(best.automatic_quality);
  // Starts from the Best result, so the fields checked below must be overwritten. With Faster as
  // the third argument, Automatic still writes definite shadows and textures, here Low and Half.
  auto automatic = settings::with_preset(best, QualityPreset::Automatic, QualityPreset::Faster);
  EXPECT_TRUE(automatic.automatic_quality);
  EXPECT_EQ(automatic.render_scale, vornet::app::settings::RenderScale::Automatic);
  EXPECT_EQ(automatic.shadows, std::optional(vornet::app::settings::ShadowQuality::Low));
  EXPECT_EQ(automatic.texture_resolution, vornet::app::settings::TextureResolution::Half);
  // Custom names no set of values, so the settings come back unchanged.
  EXPECT_EQ(settings::with_preset(best, QualityPreset::Custom, QualityPreset::Faster), best);
}

TEST(SettingsValues, RestoreKeepsFieldsSetElsewhere) {
  Settings s;
  s.show_fps = true;
  // Transparency and compass dock must come back as set here, while show_fps is reset.
  s.drawing_transparency = 80;
  s.compass_dock = vornet::app::settings::CompassDock::UpperLeft;
  Settings r = settings::restore_defaults(s);
  EXPECT_FALSE(r.show_fps);
  EXPECT_EQ(r.drawing_transparency, 80);
  EXPECT_EQ(r.compass_dock, vornet::app::settings::CompassDock::UpperLeft);
}

}  // namespace
