#pragma once
// Drives a context headless through synthetic input on the null renderer.
// Tests click by accessible label, type, press keys, and run frames until
// the interface stops asking for repaints.
#include <gui/renderer.hpp>

#include <expected>
#include <functional>

namespace gui {

// The installed faces, loaded once per process.
std::shared_ptr<Fonts> shared_fonts();

class Harness {
 public:
  using App = std::function<void(Context&)>;
  explicit Harness(App app, Vec2 size = {800, 600});

  Context& ctx() { return ctx_; }
  const FrameOutput& output() const { return out_; }
  NullRenderer& renderer() { return renderer_; }
  double time() const { return input_.time; }

  // One frame with the queued events; time moves on by `dt` seconds.
  const FrameOutput& step(double dt = 1.0 / 60);
  // Frames until one asks for no immediate repaint; fails after `max`
  // frames naming what kept repainting.
  std::expected<int, std::string> run(int max = 30);
  void advance(double seconds);

  // Queued input (delivered by the next step).
  void move_to(Vec2 pos);
  void press(Vec2 pos);
  void release(Vec2 pos);
  void click_at(Vec2 pos);
  void key(Key key, Modifiers mods = {});
  void key_release(Key key, Modifiers mods = {});
  void type(std::string text);
  void paste(std::string text);
  void wheel(Vec2 delta);
  void touch(Vec2 pos);
  void tab(bool back = false) { key(Key::Tab, Modifiers{false, false, back, false}); }
  void set_dark(bool dark) { input_.system_dark = dark; }
  void push(Event e) { input_.events.push_back(std::move(e)); }
  void set_pixels_per_point(float ppp) { input_.pixels_per_point = ppp; }

  // The accessibility tree of the last frame.
  const AccessNode* node(std::string_view label) const;  // first node with this label
  const AccessNode& get(std::string_view label) const;   // aborts the test when missing
  std::vector<const AccessNode*> nodes(std::string_view label) const;
  void click(std::string_view label);  // a pointer click at the node's centre
  // Moves the pointer to `pos` and lets it rest there past the tooltip delay.
  void rest_at(Vec2 pos, double seconds = 1);

 private:
  App app_;
  Context ctx_;
  RawInput input_;
  FrameOutput out_;
  NullRenderer renderer_;
};

}  // namespace gui
