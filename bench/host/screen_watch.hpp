#pragma once
// Watches the X screen while a program starts, the same way for every program
// measured: the screen's pixels are read every few milliseconds from the
// moment the program is spawned until they have not changed for a quiet
// period, and the moments of the first change, of the first ink in a region
// (pixels clearly not paper or background) and of the last change are kept.
#include <optional>
#include <string>
#include <vector>

namespace host_bench {

struct Region {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Watched {
  std::optional<double> first_change_ms;  // the window appeared
  std::optional<double> first_ink_ms;     // the region first held ink
  std::optional<double> settled_ms;       // the last change before the quiet period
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
  // Spawns `argv` (environment inherited), watches until `quiet_ms` pass
  // without a change after the screen changed (and, with `need_ink`, after
  // ink was seen), or `limit_ms` in all, then ends the program (terminate,
  // then kill) and waits for it.
  Watched run(const std::vector<std::string>& argv, Region ink_region, bool need_ink = true, double quiet_ms = 1500,
              double limit_ms = 60000);

 private:
  struct Impl;
  explicit ScreenWatch(Impl* impl) : impl_(impl) {}
  Impl* impl_;
};

}  // namespace host_bench
