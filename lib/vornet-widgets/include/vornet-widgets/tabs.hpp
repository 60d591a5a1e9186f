#pragma once
// Segmented tabs: a wrapping row of text tabs picking one value; the selected
// tab carries an accent underline.
#include <vornet-widgets/button.hpp>

#include <array>
#include <vector>

namespace vornet::ui::form_controls {

template <class T> struct TabEntry {
  T value;
  MessageId label;
  bool enabled = true;
};

struct TabLook {
  std::string label;
  bool enabled = true;
  bool selected = false;
};

// Draws the row; returns the index activated in this pass, if any.
std::optional<std::size_t> tab_row(gui::Ui& ui, const std::vector<TabLook>& tabs);

template <class T, std::size_t N> T tabs(gui::Ui& ui, T current, const std::array<TabEntry<T>, N>& entries) {
  std::vector<TabLook> looks;
  for (const auto& e : entries) looks.push_back({message(ui.ctx(), e.label), e.enabled, e.value == current});
  T out = current;
  if (auto i = tab_row(ui, looks)) out = entries[*i].value;
  if (!(out == current)) ui.ctx().request_repaint("tab changed");
  return out;
}

}  // namespace vornet::ui::form_controls
