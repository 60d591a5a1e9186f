// The shortcut reference: five categories of fixed rows switched with tabs.
// The literal keys are this system's Linux keys (Ctrl where a Mac has
// Command, Alt where it has Option).
#include <vornet-desk/information/shortcuts.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/shell/keys.hpp>

#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tabs.hpp>

#include <gui/widgets.hpp>

#include <array>

namespace vornet::ui::shortcuts {

namespace {

using M = msg::Plain;

// The explicit std::string_view or M on a key picks how it is shown: a string_view is printed as
// it stands in every language, while M names a message that is translated. Rows appear in array
// order, and an action may repeat, as ui-go-back-forward does to list its key and its mouse
// buttons separately.
constexpr Row kGeneral[] = {
    {"ui-open-local-project", keys::kOpen},
    {"ui-go-back-forward", keys::kBackForward},
    {"ui-go-back-forward", M{"ui-mouse-back-forward-buttons"}},
    {"ui-move-focus", M{"ui-tab-shift-tab"}},
    {"ui-activate-focused-control", M{"ui-enter-space"}},
    {"ui-browse-folders", M{"ui-up-down-left-right"}},
    {"ui-fullscreen", keys::kFullscreen},
    {"ui-show-shortcuts", keys::kShortcuts},
    {"ui-dismiss-dialog-cancel", M{"ui-esc"}},
    {"ui-quit", keys::kQuit},
};

// The minus in the zoom row is U+2212, the typographic sign, so a text search for an ASCII hyphen
// will not find it.
constexpr Row kDrawings[] = {
    {"ui-pan-with-pointer", M{"ui-left-drag"}},
    {"ui-pan-with-keys", M{"ui-arrows-shift-arrows"}},
    {"ui-zoom-at-pointer", M{"ui-wheel"}},
    {"ui-pixel-zoom-preset-at-center", std::string_view("+ / = / \u2212")},
    {"ui-zoom-in", M{"ui-double-click"}},
    {"ui-previous-next-sheet", M{"ui-page-up-page-down"}},
    {"ui-fit-drawing", std::string_view("F")},
    {"ui-physical-source-pixels", std::string_view("1")},
    {"ui-toggle-zone-marks", std::string_view("Z")},
    {"ui-toggle-label-marks", std::string_view("L")},
    {"ui-move-between-sheet-links", M{"ui-tab-shift-tab"}},
    {"ui-open-the-focused-link", M{"ui-enter-space"}},
    {"ui-close-the-link-preview", M{"ui-esc"}},
};

// Keys need not be unique within or across tables. The delete key serves two rows here, and L
// switches the magnifier here but toggles label marks in kDrawings, so each row's action text has
// to say which state it belongs to.
constexpr Row kMeasurement[] = {
    {"ui-toggle-measure", std::string_view("M")},
    {"ui-place-point", M{"ui-click-space-enter"}},
    {"ui-finish-measurement", M{"ui-double-click-esc"}},
    {"ui-remove-last-point", M{"ui-backspace"}},
    {"ui-end-measuring", M{"ui-esc-again"}},
    {"ui-snap-and-close", M{"ui-click-near-a-point"}},
    {"ui-constrain-measurement", M{"ui-shift"}},
    {"ui-place-without-snapping", M{"ui-ctrl-click"}},
    {"ui-nudge-aim", M{"ui-arrows-shift-arrows"}},
    {"ui-slow-aim", M{"ui-hold-alt"}},
    {"ui-switch-magnifier", std::string_view("L")},
    {"ui-select-measurement", M{"ui-click-line-or-point"}},
    {"ui-delete-measurement", M{"ui-delete-key"}},
    {"ui-remove-measurement-point", M{"ui-delete-key"}},
    {"ui-move-measurement-point", M{"ui-drag-a-point"}},
    {"ui-insert-measurement-point", M{"ui-drag-a-midpoint"}},
    {"ui-restore-dragged-point", M{"ui-esc-while-dragging"}},
    {"ui-clear-measurement-selection", M{"ui-esc"}},
    {"ui-pan-and-zoom", M{"ui-drag-wheel"}},
};

constexpr Row kModel[] = {
    {"ui-orbit", M{"ui-left-drag-arrows"}},
    {"ui-pan-with-pointer", M{"ui-shift-left-middle-drag"}},
    {"ui-pan-with-keys", M{"ui-shift-arrows"}},
    {"ui-pan-with-trackpad", M{"ui-shift-scroll"}},
    {"ui-zoom", M{"ui-wheel-pinch"}},
    {"ui-fit-keeping-angle", std::string_view("F")},
    {"ui-reset-view", std::string_view("R")},
    {"ui-enter-explore", std::string_view("E")},
    {"ui-inspect-at-view-center", M{"ui-enter"}},
};

constexpr Row kExplore[] = {
    {"ui-move", M{"ui-w-a-s-d"}},
    {"ui-toggle-gravity", std::string_view("G")},
    {"ui-up-down-jump-crouch-walking", M{"ui-space-c"}},
    {"ui-look-turn", M{"ui-mouse-arrows"}},
    {"ui-move-faster-4", M{"ui-shift"}},
    {"ui-adjust-speed", M{"ui-wheel"}},
    {"ui-release-mouse", M{"ui-esc-e"}},
    {"ui-help", std::string_view("H / ?")},
    {"ui-release-and-fit-reset", M{"ui-f-r"}},
};

// One tab's worth of content. The span and views own nothing, which holds because they point at
// namespace-scope arrays and string literals that live as long as the program.
struct CategoryInfo {
  std::span<const Row> rows;
  // Both are message ids, not display text; shortcut_contents wraps them in msg::Plain before
  // showing them.
  std::string_view tab, note;
};

// The position in this array is the numeric value of the Category, so entries must keep the enum's
// order: Category(2) reads the third entry, the measurement rows. A new category needs an entry
// here and a larger 5 in the array types and in the loop of shortcut_contents.
const std::array<CategoryInfo, 5>& table() {
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  static const std::array<CategoryInfo, 5> t{{
      {kGeneral, "ui-general", "ui-arrows-act-in-the-focused-region-esc-dismisses-dialogs-before-cancel"},
      {kDrawings, "ui-2d-drawings", "ui-drawing-shortcuts-note"},
      {kMeasurement, "ui-measurement", "ui-measurement-shortcuts-note"},
      {kModel, "ui-3d-model", "ui-click-the-model-to-focus-keyboard-controls-enter-inspects-the-center"},
      {kExplore, "ui-explore", "ui-wasd-uses-physical-key-positions-gravity-walks-on-floors"},
  }};
  return t;
}

}  // namespace

// The cast is the whole lookup, with no range check, so c must be one of the five values that have
// an entry.
std::span<const Row> rows(Category c) { return table()[std::size_t(c)].rows; }
std::string_view tab_label(Category c) { return table()[std::size_t(c)].tab; }
std::string_view note(Category c) { return table()[std::size_t(c)].note; }

}  // namespace vornet::ui::shortcuts

namespace vornet::ui::information {

// Draws heading, tabs, rows and note from the category stored in view, and stores the newly picked
// one at the end.
void InformationParts::shortcut_contents(gui::Ui& ui) {
  using shortcuts::Category;
  gui::Context& ctx = ui.ctx();
  const gui::FontId small = ui.style().font(gui::TextStyle::Small);
  gui::label(ui, message(ctx, msg::Plain{"ui-linux-shortcuts"}), std::nullopt, small);
  kit::gap(ui, 12);
  std::array<form_controls::TabEntry<Category>, 5> tabs;
  // Index and category are the same number, which ties each tab to the table entry it will show.
  for (std::size_t i = 0; i < 5; ++i) tabs[i] = {Category(i), msg::Plain{shortcuts::tab_label(Category(i))}, true};
  const Category picked = form_controls::tabs(ui, view.category, tabs);
  kit::gap(ui, 8);
  ui.scope([&](gui::Ui& list) {
    // Set on the scope's own Ui so that the rows touch each other.
    list.spacing().item_spacing.y = 0;
    for (const auto& row : shortcuts::rows(view.category)) {
      // A literal such as F is copied unchanged, while a message such as ui-wheel is looked up in
      // the current language. Both end as an owned string for value_row.
      std::string keys = std::holds_alternative<std::string_view>(row.keys)
                             ? std::string(std::get<std::string_view>(row.keys))
                             : message(ctx, std::get<msg::Plain>(row.keys));
      value_row(list, message(ctx, msg::Plain{row.action}), keys);
    }
  });
  kit::gap(ui, 16);
  gui::label(ui, message(ctx, msg::Plain{shortcuts::note(view.category)}), std::nullopt, small);
  // Stored last so that rows and note in one pass belong to the same category; a click on a tab
  // shows its rows from the next pass.
  view.category = picked;
}

}  // namespace vornet::ui::information
