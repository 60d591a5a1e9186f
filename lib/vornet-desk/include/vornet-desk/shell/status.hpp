#pragma once
// The status line's rules: which text the bar shows and how it is coloured.
#include <vornet-desk/frame.hpp>

#include <optional>
#include <string>

namespace vornet::ui::status {

struct Line {
  std::string text;
  bool warning = false;
  bool error = false;
};

// The status line of this frame, first matching case wins.
Line line(gui::Context& ctx, const localization::Context& l10n, const Application& app, const Services& services,
          bool home, bool picker_running);
// The sheet detail text for the presenter's detail state.
std::string detail_text(gui::Context& ctx, const SheetDetail& detail);
// "FPS —" before the first measurement, else "FPS <rate>".
std::string fps_text(gui::Context& ctx, std::optional<double> fps);

}  // namespace vornet::ui::status
