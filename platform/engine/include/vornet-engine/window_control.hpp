#pragma once
// What the host asks of its window beyond events: mode, size, icon, scale,
// focus, the pointer lock of fly-through, the clipboard, and the presentation
// of each frame with its screenshot requests.
//
// A windowed app inserts its SDL window as a `WindowControl` resource; a
// headless app gets a `ScriptedWindow`, whose answers tests set directly.
// Main thread only.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vornet::engine {

enum class WindowMode : std::uint8_t { Windowed, BorderlessFullscreen };

// The pointer's shape over the window: the system's own cursors.
enum class PointerShape : std::uint8_t { Arrow, Text, PointingHand, Move, Hidden };

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  [[nodiscard]] virtual bool focused() const = 0;
  [[nodiscard]] virtual bool maximized() const = 0;
  // Physical pixels per logical point.
  [[nodiscard]] virtual float scale() const = 0;
  // The drawable size in physical pixels.
  [[nodiscard]] virtual std::pair<std::uint32_t, std::uint32_t> pixel_size() const = 0;
  // "X11", "Wayland", or none.
  [[nodiscard]] virtual std::optional<std::string> display_server() const = 0;
  [[nodiscard]] virtual WindowMode mode() const = 0;

  virtual void set_mode(WindowMode mode) = 0;
  // Logical points.
  virtual void set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_min_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual void centre() = 0;
  virtual void maximize() = 0;
  // RGBA rows, top first; the window layer's text when it refuses the icon.
  virtual std::expected<void, std::string> set_icon(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height) = 0;

  // Locks the pointer to the window and reports raw motion (MouseMotion);
  // answers whether the lock is in effect.
  virtual bool set_pointer_lock(bool locked) = 0;
  [[nodiscard]] virtual bool pointer_locked() const = 0;
  virtual void show_cursor(bool visible) = 0;
  // The pointer's shape while it is over the window (Hidden hides it).
  virtual void set_pointer_shape(PointerShape shape) = 0;
  [[nodiscard]] virtual PointerShape pointer_shape() const = 0;
  // Physical pixels within the window, when the pointer is over it.
  [[nodiscard]] virtual std::optional<Point> cursor_position() const = 0;
  virtual void warp_cursor(Point physical) = 0;

  [[nodiscard]] virtual std::optional<std::string> clipboard_text() const = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
};

// The headless stand-in: every answer is a field; every request is recorded.
class ScriptedWindow final : public WindowControl {
 public:
  bool is_focused = true;
  bool is_maximized = false;
  float pixels_per_point = 1;
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  std::optional<std::string> server;
  WindowMode current_mode = WindowMode::Windowed;
  bool grants_lock = true;  // whether a pointer lock request takes effect
  bool locked = false;
  bool cursor_visible = true;
  PointerShape pointer_shape_now = PointerShape::Arrow;
  std::optional<Point> cursor;
  std::optional<std::string> clipboard;
  std::vector<std::string> requests;  // "mode", "size 800x600", "min 800x600", "centre", "maximize", "icon", "warp x y"

  bool focused() const override { return is_focused; }
  bool maximized() const override { return is_maximized; }
  float scale() const override { return pixels_per_point; }
  std::pair<std::uint32_t, std::uint32_t> pixel_size() const override { return {width, height}; }
  std::optional<std::string> display_server() const override { return server; }
  WindowMode mode() const override { return current_mode; }
  void set_mode(WindowMode m) override;
  void set_size(std::uint32_t w, std::uint32_t h) override;
  void set_min_size(std::uint32_t w, std::uint32_t h) override;
  void centre() override { requests.emplace_back("centre"); }
  void maximize() override;
  std::expected<void, std::string> set_icon(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                            std::uint32_t h) override;
  bool set_pointer_lock(bool on) override;
  bool pointer_locked() const override { return locked; }
  void show_cursor(bool visible) override { cursor_visible = visible; }
  void set_pointer_shape(PointerShape shape) override { pointer_shape_now = shape; }
  PointerShape pointer_shape() const override { return pointer_shape_now; }
  std::optional<Point> cursor_position() const override { return cursor; }
  void warp_cursor(Point p) override;
  std::optional<std::string> clipboard_text() const override { return clipboard; }
  void set_clipboard_text(const std::string& text) override { clipboard = text; }
};

// A frame read back from the window: RGBA rows, top row first.
struct Screenshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Presentation of each frame: the hooks that paint over the frame, then the
// screenshots asked for since the last presentation, read from the back
// buffer just before the swap, then the swap itself.
class Presenter {
 public:
  using Callback = std::function<void(std::uint64_t id, std::expected<Screenshot, std::string>)>;
  using Reader = std::function<std::expected<Screenshot, std::string>()>;

  // Runs at every presentation, in the order added, before the screenshots.
  void add_before_swap(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
  // How the back buffer is read (the GPU layer's); without one a request fails.
  void set_reader(Reader reader) { reader_ = std::move(reader); }
  // Asks for the next presented frame; `done` gets the request's identity.
  void request_screenshot(std::uint64_t id, Callback done) { pending_.push_back({id, std::move(done)}); }
  [[nodiscard]] std::size_t pending_screenshots() const { return pending_.size(); }

  // Asked at each presentation first: true when the window shows what the
  // hooks would paint already. Such a presentation is held (no hook runs,
  // nothing is swapped) unless a screenshot waits for it; it still counts as
  // presented, since the window shows that frame.
  void set_repeat_test(std::function<bool()> test) { repeats_ = std::move(test); }

  // Called with the window layer's swap.
  void present(const std::function<void()>& swap);
  [[nodiscard]] std::uint64_t presented() const { return presented_; }
  [[nodiscard]] std::uint64_t held() const { return held_; }

 private:
  struct Request {
    std::uint64_t id;
    Callback done;
  };
  std::vector<std::function<void()>> hooks_;
  Reader reader_;
  std::vector<Request> pending_;
  std::function<bool()> repeats_;
  std::uint64_t presented_ = 0;
  std::uint64_t held_ = 0;
};

}  // namespace vornet::engine
