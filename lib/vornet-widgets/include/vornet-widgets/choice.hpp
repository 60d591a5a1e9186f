#pragma once
// The drop-down choice: a closed box with the current option's text and a
// chevron, and a popup list of options. Built every frame by its caller; it
// reports picks and keeps no state of its own.
#include <vornet-widgets/button.hpp>

#include <gui/widgets.hpp>

#include <vector>

namespace vornet::ui::form_controls::choice {

// One row: an option (value and label) or, without a value, a separator line.
template <class T> struct Entry {
  std::optional<T> value;
  std::string label;
  bool is_separator() const { return !value.has_value(); }
};

// The closed box drawn with the viewer's resting border and chevron; its
// popup is wide enough for the longest of `labels`.
gui::Response closed_box(gui::Ui& ui, gui::Id salt, const std::string& text, float width, const gui::Body& list,
                         const std::vector<std::string_view>& labels = {});
bool row(gui::Ui& ui, std::size_t position, const std::string& label, bool selected);
void separator_row(gui::Ui& ui);

template <class T> class Choice {
 public:
  Choice(gui::Id id_salt, float width) : salt_(id_salt), width_(width) {}
  Choice&& options(std::vector<std::pair<T, std::string>> items) && {
    for (auto& [v, l] : items) entries_.push_back(Entry<T>{std::optional<T>(std::move(v)), std::move(l)});
    return std::move(*this);
  }
  Choice&& separator() && {
    entries_.push_back(Entry<T>{std::nullopt, {}});
    return std::move(*this);
  }
  Choice&& text(std::string t) && {
    text_ = std::move(t);
    return std::move(*this);
  }

  std::string closed_text(gui::Context& ctx, const T& current) const {
    if (text_) return *text_;
    for (const auto& e : entries_)
      if (e.value && *e.value == current) return e.label;
    return message(ctx, msg::Plain{"ui-unavailable"});
  }

  std::optional<T> list(gui::Ui& ui, const T& current) const {
    std::optional<T> picked;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry<T>& e = entries_[i];
      if (e.value) {
        if (row(ui, i, e.label, *e.value == current)) picked = *e.value;
      } else {
        separator_row(ui);
      }
    }
    return picked;
  }

  std::optional<T> show(gui::Ui& ui, const T& current) && {
    std::optional<T> picked;
    std::vector<std::string_view> labels;
    for (const auto& e : entries_)
      if (e.value) labels.push_back(e.label);
    const gui::Response box =
        closed_box(ui, salt_, closed_text(ui.ctx(), current), width_, [&](gui::Ui& pu) { picked = list(pu, current); }, labels);
    // A pointer pick has closed the list already; a row picked from the
    // keyboard closes it too, and the keyboard goes back to the box.
    if (picked && ui.ctx().is_popup_open(gui::ComboBox::popup_id(box.id))) {
      ui.ctx().close_popup();
      ui.ctx().request_focus(box.id);
      ui.ctx().request_repaint("choice picked");
    }
    return picked;
  }

  void edit(gui::Ui& ui, T& value) && {
    T copy = value;
    auto r = std::move(*this).show(ui, copy);
    if (r && !(*r == value)) value = *r;
  }

 private:
  gui::Id salt_;
  float width_;
  std::vector<Entry<T>> entries_;
  std::optional<std::string> text_;
};

}  // namespace vornet::ui::form_controls::choice
