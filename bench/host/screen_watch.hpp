#pragma once
// Watches the X screen while a program starts, the same way for every program
// measured: the screen's pixels are read every few milliseconds from the
// moment the program is spawned until they have not changed for a quiet
// period. The program's own window is found on the screen (a top-level window
// that was not there before it started), wherever the program put it, and
// the moments of its first change, of its page's ink showing and of its last
// change are kept.
#include <optional>
#include <string>
#include <vector>

namespace host_bench {

struct Region {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Watched {
  std::optional<double> first_change_ms;  // the window appeared
  // Half of the ink of the settled page (dark pixels in the middle of the
  // program's window at the end) first stood where it ends up.
  std::optional<double> first_ink_ms;
  // The settled page's picture first stood in the middle of the window, at
  // a coarse scale (16-pixel squares) and whatever its detail: a page drawn
  // first from a smaller picture counts, a blank page does not.
  std::optional<double> first_page_ms;
  std::optional<double> settled_ms;  // the last change before the quiet period
  // From then on the middle of the window stood as it ends up: the page
  // itself settled, whatever changed around it later (a status line).
  std::optional<double> middle_settled_ms;
  std::optional<Region> window;      // the program's window, as last seen
  bool timed_out = false;
};

class ScreenWatch {
 public:
  // None without a display or its shared-memory reads.
  static std::optional<ScreenWatch> open();
  ScreenWatch(ScreenWatch&&) noexcept;
  ScreenWatch& operator=(ScreenWatch&&) = delete;
  ~ScreenWatch();

  [[nodiscard]] int width() const;
  [[nodiscard]] int height() const;
  // Spawns `argv` (environment inherited, with `env`'s "NAME=VALUE" entries
  // after it, so that they win), watches until `quiet_ms` pass
  // without a change after the screen changed, or `limit_ms` in all, then
  // ends the program (terminate, then kill) and waits for it. With `shot`,
  // the settled screen is written there as a binary PPM.
  Watched run(const std::vector<std::string>& argv, const std::vector<std::string>& env, double quiet_ms = 1500,
              double limit_ms = 60000, const std::string& shot = {});

 private:
  struct Impl;
  explicit ScreenWatch(Impl* impl) : impl_(impl) {}
  Impl* impl_;
};

}  // namespace host_bench
