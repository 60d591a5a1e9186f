// What the menu's levels hold on the home screen and away from it.
#include "desk_rig.hpp"

namespace {

using vornet::app::application::Application;
using vornet::app::application::State;
namespace actions = vornet::ui::menu::actions;

const actions::Entry* find(const std::vector<actions::Entry>& entries, std::string_view id) {
  for (const auto& e : entries)
    if (vornet::localization::msg::identifier(e.label) == id) return &e;
  return nullptr;
}

TEST(MenuEntries, HomeScreenProjectAndViewLevels) {
  Application app{State{}};
  actions::MenuContext context{app};
  auto project = context.entries(actions::Group::Project);
  struct Row {
    std::string_view id;
    bool enabled;
  };
  for (auto [id, enabled] : {Row{"ui-project-home", true}, Row{"ui-open-bimx", true}, Row{"ui-history-back", false},
                             Row{"ui-history-forward", false}, Row{"ui-return-to-sheet", false},
                             Row{"ui-export-drawings", false}, Row{"ui-quit", true}}) {
    const auto* e = find(project, id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_EQ(e->enabled, enabled) << id;
  }
  EXPECT_EQ(find(project, "ui-open-bimx")->shortcut, "Ctrl+O");
  EXPECT_EQ(find(project, "ui-quit")->shortcut, "Ctrl+Q");
  auto view = context.entries(actions::Group::View);
  EXPECT_EQ(find(view, "ui-tags"), nullptr) << "hidden without tags";
  EXPECT_FALSE(find(view, "ui-content-browser")->enabled);
  EXPECT_FALSE(find(view, "ui-content-browser")->checked);
  EXPECT_FALSE(find(view, "ui-light-appearance")->enabled);
  EXPECT_FALSE(find(view, "ui-drawing-style")->enabled);
}

TEST(MenuEntries, ExactlyOneThemeIsChecked) {
  for (auto theme : {vornet::app::settings::Theme::Light, vornet::app::settings::Theme::Dark,
                     vornet::app::settings::Theme::System}) {
    State s;
    s.settings.theme = theme;
    Application app(std::move(s));
    actions::MenuContext context{app};
    int checked = 0;
    for (const auto& e : context.entries(actions::Group::Theme)) checked += e.checked ? 1 : 0;
    EXPECT_EQ(checked, 1);
  }
}

TEST(MenuEntries, FullscreenFollowsTheWindow) {
  Application app{State{}};
  struct Case {
    std::uint8_t fullscreen;
    bool enabled, checked;
  };
  for (auto c : {Case{0, true, false}, Case{1, true, true}, Case{2, false, false}}) {
    actions::MenuContext context{app, c.fullscreen};
    const auto view = context.entries(actions::Group::View);
    const auto* e = find(view, "ui-fullscreen");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->enabled, c.enabled);
    EXPECT_EQ(e->checked, c.checked);
  }
}

TEST(MenuEntries, HelpOutsideTheModelViewHasThreeRows) {
  Application app{State{}};
  actions::MenuContext context{app};
  auto help = context.entries(actions::Group::Help);
  ASSERT_EQ(help.size(), 3U);
  EXPECT_EQ(vornet::localization::msg::identifier(help[0].label), "ui-keyboard-mouse-shortcuts");
  EXPECT_EQ(help[0].shortcut, "F1");
  EXPECT_TRUE(help[2].separator_before);
}

}  // namespace
