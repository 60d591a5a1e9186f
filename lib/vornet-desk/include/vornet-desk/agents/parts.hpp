#pragma once
// The agents button of the toolbar and its pop-down: whether local AI agents
// may drive the viewer, the connected agent with what it does and did, the
// one-time setup prompt, and disconnecting. Changes are queued requests that
// the host applies.
#include <vornet-desk/frame.hpp>

#include <optional>

namespace vornet::ui::agents {

struct Agents {
  bool open = false;                 // the pop-down is open
  std::optional<double> copied_at;   // interface time the setup prompt was copied
};

// The sparkle's state: 0 access off, 1 waiting, 2 connected, 3 working.
std::uint8_t sparkle_state(const AgentPresence& presence);

namespace rows {
// "Opening …" (running) or "Opened …" (done) for an activity.
std::string activity_text(gui::Context& ctx, const AgentActivity& activity, bool done);
// "Just now", or "N min ago" for seconds elapsed.
std::string age_text(gui::Context& ctx, double seconds);
void recent(gui::Ui& ui, const AgentPresence& presence);
void dot(gui::Ui& ui);
}  // namespace rows

namespace sparkle {
// Twinkle keyframes (size, opacity) at phase q in 0..1.
std::pair<float, float> keyframe(float q);
// The phase in 0..1 of the animation at interface time `t` for a state.
float phase(std::uint8_t state, double t);
void paint(const gui::Painter& painter, std::uint8_t state, bool dark, gui::Vec2 corner, double t);
}  // namespace sparkle

struct AgentsParts {
  Agents& agents;
  DeskFrame& desk;
  // Draws the button when the feature is shown; returns whether it was drawn.
  bool button(gui::Ui& ui);
  // Closes the pop-down and gives "agents-button" keyboard focus.
  void close();

 private:
  void popdown(gui::Rect button);
  void not_connected(gui::Ui& ui);
  void connected(gui::Ui& ui);
  void access_switch(gui::Ui& ui);
  void issue(gui::Ui& ui);
};

}  // namespace vornet::ui::agents
