#pragma once
// The modal dialog frame every dialog of the viewer is drawn in: a dimmed
// backdrop, a centred card of fixed width, an optional title row with a close
// button, Escape handling, and the sections (banner, scrolling body, footer)
// the content is built from. A dialog is open while its owner calls `show`
// once per frame; the frame keeps nothing of its own.
#include <gui/ui.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vornet::ui::dialog {

inline constexpr float kOuterAllowance = 80;
inline constexpr float kCardChrome = 48;
inline constexpr float kMinContentWidth = 160;
inline constexpr float kFooterReserve = 61;
inline constexpr float kMinBody = 80;
inline constexpr float kCardMargin = 24;
inline constexpr float kCardRadius = 12;
inline constexpr float kTitleGap = 40;
inline constexpr float kDefaultWidth = 520;
inline constexpr float kFooterStack = 480;

// The card's content width for a wanted width inside a rectangle W wide.
float content_width(float wanted, float available);

class Sections {
 public:
  Sections(gui::Ui& ui, float budget, float top) : ui_(&ui), budget_(budget), top_(top) {}
  gui::Ui& ui() const { return *ui_; }
  float budget() const { return budget_; }
  float top() const { return top_; }

  // A strip that bleeds to the card's edges; `content` runs in a region over it.
  void banner(float height, const std::function<void(gui::Ui&, gui::Rect strip)>& content);
  // The scrolling body; with a cap it is exactly min(available, cap) high.
  void body(gui::Id scroll, std::optional<float> cap, const std::function<void(gui::Ui&)>& content);
  template <class F> auto body_value(gui::Id scroll, std::optional<float> cap, F&& content) {
    using R = decltype(content(std::declval<gui::Ui&>()));
    R out{};
    body(scroll, cap, [&](gui::Ui& ui) { out = content(ui); });
    return out;
  }
  // Separator, then `left` and the right-to-left actions; stacks below 480 points.
  void footer(const std::function<void(gui::Ui&)>& left, const std::function<void(gui::Ui&)>& right);
  template <class F> auto footer_value(const std::function<void(gui::Ui&)>& left, F&& right) {
    using R = decltype(right(std::declval<gui::Ui&>()));
    R out{};
    footer(left, [&](gui::Ui& ui) { out = right(ui); });
    return out;
  }

 private:
  gui::Ui* ui_;
  float budget_;
  float top_;
};

class Dialog {
 public:
  static Dialog make(gui::Id id);
  Dialog title(std::string text) &&;
  Dialog close_label(std::string text) &&;
  Dialog within(gui::Rect rect) &&;
  Dialog width(float points) &&;
  Dialog focus_close(bool flag) &&;
  Dialog close_on_escape(bool flag) &&;

  // Runs `content` in the card; returns whether the user dismissed the dialog
  // (Escape when allowed, or the close button) in this frame.
  bool show(gui::Context& ctx, const std::function<void(Sections&)>& content) &&;
  template <class F> auto show_value(gui::Context& ctx, F&& content) && {
    using R = decltype(content(std::declval<Sections&>()));
    R out{};
    bool dismissed = std::move(*this).show(ctx, [&](Sections& s) { out = content(s); });
    return std::pair<R, bool>{std::move(out), dismissed};
  }

  // The parts of the frame, for owners that draw their own rows.
  float header(gui::Ui& ui, bool& closed) const;
  bool close_button(gui::Ui& ui) const;
  bool corner_close(gui::Ui& ui, float top) const;

  const std::optional<std::string>& title_text() const { return title_; }

 private:
  std::optional<std::string> title_;
  std::optional<std::string> close_label_;
  gui::Id id_;
  std::optional<gui::Rect> bounds_;
  float width_ = kDefaultWidth;
  bool focus_close_ = false;
  bool escape_closes_ = false;
};

}  // namespace vornet::ui::dialog
