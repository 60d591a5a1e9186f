// The window mode is set only when the stored full-screen choice changes.
#include <gtest/gtest.h>

#include "host/output.hpp"

namespace {

using namespace vornet;

TEST(WindowMode, SetOnlyWhenTheChoiceChanges) {
  engine::ScriptedWindow window;
  // Carries the last applied choice between frames, so the caller must keep it alive across them.
  // While it is empty, a windowed choice sends no request.
  std::optional<engine::WindowMode> applied;
  for (int frame = 0; frame < 5; ++frame) host::follow_window_mode(applied, false, window);
  EXPECT_TRUE(window.requests.empty()) << "a windowed window stays untouched";
  // Five frames with the same choice lead to one request; only the first finds a difference.
  for (int frame = 0; frame < 5; ++frame) host::follow_window_mode(applied, true, window);
  EXPECT_EQ(window.requests, (std::vector<std::string>{"mode fullscreen"}));
  EXPECT_EQ(window.mode(), engine::WindowMode::BorderlessFullscreen);
  host::follow_window_mode(applied, false, window);
  host::follow_window_mode(applied, false, window);
  EXPECT_EQ(window.requests, (std::vector<std::string>{"mode fullscreen", "mode windowed"}));
}

}  // namespace
