#pragma once
// The localisation surface the controls use: message texts and regional
// numbers, dates and calendar names come from the catalogs that the
// localisation context installs into the toolkit context. Plain calendar
// arithmetic for the month grid lives here too.
#include <gui/context.hpp>

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vornet-l10n/interface.hpp>

namespace vornet::ui {

// Messages are the catalogs' identifiers with their arguments.
namespace msg = localization::msg;
using MessageId = localization::msg::MessageId;
// The identity made from a message's key text (id scopes, dialog and card identities).
inline gui::Id id_of(const MessageId& m) { return gui::Id::from(msg::identifier(m)); }

inline constexpr std::string_view kUnavailableSentence = localization::messages::kUnavailable;

using Regional = localization::Regional;
using Numbers = localization::numbers::Numbers;

// The number format of shared regional formats, sharing their lifetime.
inline std::shared_ptr<const Numbers> numbers_of(const std::shared_ptr<const Regional>& regional) {
  if (!regional) return nullptr;
  return {regional, &regional->numbers};
}

struct Date {
  int year = 1970, month = 1, day = 1;
  constexpr bool operator==(const Date&) const = default;
  constexpr auto operator<=>(const Date&) const = default;
};

namespace dates {
long days_from_civil(Date d);
Date civil_from_days(long days);
bool valid(Date d);
int weekday(Date d);  // 0 = Monday .. 6 = Sunday
std::optional<Date> add_months(Date first_of_month, int months);
// Without regional formats (nothing installed yet): "05 Jan 2026", and reading
// "%d %b %Y", then "%Y-%m-%d".
std::string format_fallback(Date d);
std::optional<Date> parse_fallback(std::string_view text);
Date today();
// Between the controls' dates and the regional formats' dates.
localization::CalendarDate to_calendar(Date d);
Date from_calendar(const localization::CalendarDate& d);
}  // namespace dates

// The message text through the catalogs installed in the toolkit context, or
// the sentence asking for a restart when none are installed. Texts are kept
// per installed catalogs, since a frame asks for the same ones again and again.
std::string message(gui::Context& ctx, const MessageId& m);
// The regional formats of the installed catalogs, or none.
inline std::shared_ptr<const Regional> regional(gui::Context& ctx) { return localization::widgets::regional(ctx); }

}  // namespace vornet::ui
