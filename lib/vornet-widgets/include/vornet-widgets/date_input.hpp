#pragma once
// The date field with its calendar popup, and the month calendar itself.
#include <vornet-widgets/button.hpp>

namespace vornet::ui::form_controls {

namespace calendar {

namespace month {
struct Month {
  Date first;
};
}  // namespace month

struct Calendar {
  gui::Id id;
  const Regional* regional = nullptr;
  Date selected;
  Date today;
  std::pair<int, int> years{1901, 2099};
  std::optional<Date> show(gui::Ui& ui) const;
  static void reset(gui::Context& ctx, gui::Id id);
};

gui::Response place(gui::Ui& ui, gui::Rect rect, const std::function<gui::Response(gui::Ui&)>& widget);

}  // namespace calendar

namespace date_input {

class DateInput {
 public:
  bool show(gui::Ui& ui, std::pair<std::int16_t, std::int16_t> years);
  std::expected<Date, std::string> value() const;
  void set(Date d);
  std::string example() const;
  void use_region(std::shared_ptr<const Regional> regional);

  std::string text;
  std::shared_ptr<const Regional> region;
  std::optional<gui::Rect> popup;
  std::optional<Date> date;
  bool focused = false;
  bool open = false;
  // Today's date; the owner may pin it (tests), otherwise the local date.
  std::optional<Date> today_override;
};

}  // namespace date_input

}  // namespace vornet::ui::form_controls
