/*
 * Declares containers that draw their own frame or header and leave the content to a callback
 * given the gui::Ui to draw in. A Floating is set up by chained calls from make and used up by
 * show or show_value; a disclosure reports its header's response together with how far the body is
 * open.
 */
#pragma once
// Option rows, the floating card and the disclosure.
#include <vornet-widgets/button.hpp>

#include <gui/widgets.hpp>

#include <functional>

namespace vornet::ui {

namespace form_controls::row {
using Editor = std::function<gui::Response(gui::Ui& cell, const gui::Response& label)>;
gui::Response row(gui::Ui& ui, const MessageId& label, float editor_width, const Editor& editor);
}  // namespace form_controls::row

namespace floating {

struct Card {
  gui::Color32 fill;
  gui::Stroke outline;
  gui::Shadow shadow;
  gui::Rounding rounding;
  gui::Margin inner;
  gui::Margin outer;
};

// The setters and show work only on an rvalue and return or consume the object, so a named
// Floating has to be passed through std::move.
class Floating {
 public:
  using Styler = std::function<Card(gui::Ui&, Card)>;
  static Floating make(gui::Id id, gui::Vec2 position);
  Floating width(float points) &&;
  Floating max_width(float points) &&;
  Floating pivot(gui::Align2 corner) &&;
  Floating constrain_to(gui::Rect rect) &&;
  Floating foreground() &&;
  Floating bare() &&;
  Floating frame(Styler styler) &&;
  // The standard card of the current theme.
  static Card standard_card(const gui::Ui& ui);

  gui::Response show(gui::Context& ctx, const std::function<void(gui::Ui&)>& content) &&;
  template <class F> auto show_value(gui::Context& ctx, F&& content) && {
    using R = decltype(content(std::declval<gui::Ui&>()));
    // Starts empty so that R needs no default constructor. It is read right after show returns, so
    // content must have run by then; R can't be void or a reference.
    std::optional<R> value;
    gui::Response r = std::move(*this).show(ctx, [&](gui::Ui& ui) { value.emplace(content(ui)); });
    return std::pair<R, gui::Response>{std::move(*value), r};
  }

 private:
  std::optional<float> width_, max_width_;
  gui::Area area_;
  // Returns the card unchanged, so there is a callable styler even when frame isn't used.
  Styler styler_ = [](gui::Ui&, Card c) { return c; };
  bool bare_ = false;
};

}  // namespace floating

namespace form_controls::disclosure {

struct Result {
  gui::Response header;
  bool body_shown = false;
  float openness = 0;
};

void paint_chevron(gui::Ui& ui, float openness, const gui::Response& icon);
Result disclosure(gui::Ui& ui, std::string_view title, gui::Id salt, bool flush, const std::function<void(gui::Ui&)>& body);
inline Result disclosure(gui::Ui& ui, std::string_view title, std::string_view salt, bool flush, const std::function<void(gui::Ui&)>& body) {
  // Text and id forms share state when the id equals gui::Id::from of the same text.
  return disclosure(ui, title, gui::Id::from(salt), flush, body);
}

}  // namespace form_controls::disclosure

}  // namespace vornet::ui
