#pragma once
// The still-image dialog as the desk calls it: the tool-rail button, the
// options editor with its frame guide, and the modal that shows the still
// while it renders, grades it and saves it. `open` and `running` tell the
// desk to leave its keys alone.
#include <vornet-desk/frame.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vornet::ui::still {

namespace options {

enum class Action : std::uint8_t { None, Cancel, Render };

// 3:2 sizes kept by the aspect lock after a width or a height edit.
std::pair<std::uint32_t, std::uint32_t> locked_from_width(std::uint32_t width);
std::pair<std::uint32_t, std::uint32_t> locked_from_height(std::uint32_t height);
// "2,100 × 1,400" in the interface's number format.
std::string size_label(gui::Context& ctx, std::uint32_t width, std::uint32_t height);
// Where the still's frame lies in a viewport: its aspect, centred.
gui::Rect guide_frame(gui::Rect viewport, float aspect);

struct Draft {
  StillOptions options;
  bool lock_aspect = true;

  // The options modal for one frame; `allowed`: a start may be asked now.
  // `refusal`: why the last start was refused, shown under the options.
  Action show(DeskFrame& desk, bool allowed, const std::optional<std::string>& refusal);
};

}  // namespace options

// What the dialog shows, from the still's state (first match wins).
enum class Display : std::uint8_t { Cancelling, Failed, Closed, Preparing, Tracing, Finishing, Denoising, Adjusting, Ready };
Display display_of(const StillSnapshot& s);

struct StillUi {
  bool open = false;     // the options or the still modal is up
  bool running = false;  // a still exists
  std::optional<gui::Id> return_focus;  // set while the dialog is active
  StillGrade requested, applied;
  options::Draft draft;
  bool options_open = false;
  bool denoise_available = false;
  std::optional<std::string> refusal;  // why the last start was refused
  // Why the current still is not denoised although it was asked to be: the
  // denoiser's own reason.
  std::optional<std::string> denoise_failure;

  void button(gui::Ui& ui, DeskFrame& desk);
  void dialog(DeskFrame& desk);

 private:
  // The main modal's body: close clicked, grade changed, save clicked.
  struct Body {
    bool close = false, grade_changed = false, save = false;
  };
  Body preview_content(gui::Ui& ui, DeskFrame& desk, const StillSnapshot& s, Display d, bool saving);
  // The picture's size in the modal: the still's aspect within the window, at most 700 wide.
  [[nodiscard]] gui::Vec2 preview_size(const DeskFrame& desk) const;
  // The footer's buttons: "Save PNG…" while grading, and Close or Cancel.
  void actions(gui::Ui& row, Body& out, Display d, bool saving);
};

// The save status line: writing, saved or failed.
void save_feedback(gui::Ui& ui, const JobStatus& save, Display d);

}  // namespace vornet::ui::still
