// Headless driving of a context.
#include <gui/harness.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace gui {

// The static is filled by the lambda on the first call and kept, so the faces are loaded once per
// process and every harness holds the same Fonts object. A load failure aborts, so callers never
// get a null pointer.
std::shared_ptr<Fonts> shared_fonts() {
  static std::shared_ptr<Fonts> fonts = [] {
    auto f = Fonts::load(Fonts::default_faces());
    if (!f) {
      std::fprintf(stderr, "fonts: %s\n", f.error().c_str());
      std::abort();
    }
    return *f;
  }();
  return fonts;
}

Harness::Harness(App app, Vec2 size) : app_(std::move(app)), ctx_(shared_fonts()) {
  input_.screen_rect = {{0, 0}, size};
  input_.time = 1.0;
}

// Order matters here: the frame sees the queued input, then the queue is emptied so that no event
// reaches a second frame, and only then does the clock move on. The returned reference is to out_,
// which the next step overwrites.
const FrameOutput& Harness::step(double dt) {
  out_ = ctx_.run(input_, app_);
  renderer_.render(out_);
  input_.events.clear();
  input_.time += dt;
  return out_;
}

// Steps until a frame asks for no immediate repaint and returns how many frames that took,
// counting from 1. If the limit runs out, the error joins the last frame's repaint causes with
// commas.
std::expected<int, std::string> Harness::run(int max) {
  for (int i = 1; i <= max; ++i) {
    step();
    if (out_.repaint_after > 0) return i;
  }
  std::string causes;
  for (const auto& c : out_.repaint_causes) causes += (causes.empty() ? "" : ", ") + c;
  return std::unexpected(fmt::format("still repainting after {} frames: {}", max, causes));
}

// Moves the clock without running a frame; like the queued input below, it takes effect at the
// next step.
void Harness::advance(double seconds) { input_.time += seconds; }
void Harness::move_to(Vec2 pos) { input_.events.push_back(ev::PointerMoved{pos}); }
void Harness::press(Vec2 pos) { input_.events.push_back(ev::PointerButton{pos, PointerButton::Primary, true, {}}); }
void Harness::release(Vec2 pos) { input_.events.push_back(ev::PointerButton{pos, PointerButton::Primary, false, {}}); }
void Harness::click_at(Vec2 pos) {
  move_to(pos);
  press(pos);
  release(pos);
}
void Harness::key(Key k, Modifiers mods) {
  input_.events.push_back(ev::Key{k, true, false, mods});
  input_.events.push_back(ev::Key{k, false, false, mods});
}
void Harness::key_release(Key k, Modifiers mods) { input_.events.push_back(ev::Key{k, false, false, mods}); }
void Harness::type(std::string text) { input_.events.push_back(ev::Text{std::move(text)}); }
void Harness::paste(std::string text) { input_.events.push_back(ev::Paste{std::move(text)}); }
void Harness::wheel(Vec2 delta) { input_.events.push_back(ev::Wheel{delta, {}}); }
void Harness::touch(Vec2 pos) { input_.events.push_back(ev::TouchStart{pos}); }

// Looks in the last frame's output, so a widget must have been through a step to be found. With
// duplicate labels the first match wins.
const AccessNode* Harness::node(std::string_view label) const {
  auto v = out_.access.by_label(label);
  return v.empty() ? nullptr : v.front();
}

std::vector<const AccessNode*> Harness::nodes(std::string_view label) const { return out_.access.by_label(label); }

const AccessNode& Harness::get(std::string_view label) const {
  const AccessNode* n = node(label);
  if (!n) {
    std::fprintf(stderr, "no widget labelled \"%.*s\" in:\n%s\n", int(label.size()), label.data(), out_.access.to_json().c_str());
    std::abort();
  }
  return *n;
}

// Aims at the bounds from the last frame and only queues the events; a step must follow before the
// app sees the click.
void Harness::click(std::string_view label) { click_at(get(label).bounds.center()); }

// Two frames are run: the first delivers the move, the second sees the pointer unmoved for a
// while. From time 1.0 with 0.5 seconds they run at 1.5 and at 2.0 plus one step's dt.
void Harness::rest_at(Vec2 pos, double seconds) {
  move_to(pos);
  advance(seconds);
  step();
  advance(seconds);
  step();
}

}  // namespace gui
