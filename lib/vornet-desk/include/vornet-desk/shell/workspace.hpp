#pragma once
// The shell record and the workspace layout: the one dialog slot with the
// focus that returns when it closes, the host-set flags, and the per-frame
// list of floating-card rectangles that keeps pointer input off the content.
#include <gui/context.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vornet::ui {

// The one open dialog of the shell, or the application menu.
enum class ShellDialog : std::uint8_t {
  None = 255,
  Diagnostics = 0,
  Shortcuts = 1,
  About = 2,
  Menu = 3,
  Settings = 4,
  SheetExport = 6,
};

inline bool is_information_page(ShellDialog d) {
  return d == ShellDialog::Diagnostics || d == ShellDialog::Shortcuts || d == ShellDialog::About;
}

struct ShellState {
  std::optional<gui::Id> return_focus;  // gets focus back when the dialog or menu closes
  bool focus_close = false;             // the information dialog focuses its close button once
  bool dialog_open = false;             // a dialog or the menu is open in this frame
  bool focus_content = false;           // give the content keyboard focus once nothing opens
  // The content last seen on screen: whether it was the 3D view, and the
  // read that showed it. Content newly shown takes the keyboard once.
  std::optional<std::pair<bool, std::uint64_t>> content_seen;
  ShellDialog dialog = ShellDialog::None;
  bool picker_running = false;          // copied from the services record each frame
  bool services_busy = false;
  bool style_commit_pending = false;    // drawing style dragged; commit on release
  std::uint8_t system_appearance = 2;   // 0 light, 1 dark, 2 unavailable
};

struct WorkspaceLayout {
  std::vector<gui::Rect> occluders;          // floating cards over the content this frame
  // The cards of the frame before: the sheet's input is handled before this
  // frame's cards are laid out, against the cards the user saw.
  std::vector<gui::Rect> last_occluders;
  std::optional<gui::Response> content_response;  // the sheet canvas or 3D view, taken by the desk
  std::optional<gui::Id> panel_return_focus; // tool-rail button that opened the side panel
  std::optional<gui::Rect> compass_card;     // the viewing compass's card, when drawn

  // Whether a point lies on any card (edges count as inside).
  [[nodiscard]] bool occludes(gui::Vec2 p) const { return any_contains(occluders, p); }
  [[nodiscard]] bool occluded_before(gui::Vec2 p) const { return any_contains(last_occluders, p); }
  [[nodiscard]] static bool any_contains(const std::vector<gui::Rect>& cards, gui::Vec2 p) {
    for (const auto& r : cards)
      if (p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y) return true;
    return false;
  }
};

// Widget identities the shell and the panels share.
namespace ids {
inline gui::Id main_menu() { return gui::Id::from("main-menu"); }
inline gui::Id agents_button() { return gui::Id::from("agents-button"); }
}  // namespace ids

}  // namespace vornet::ui
