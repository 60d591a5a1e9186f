#pragma once
// The small localisation surface the controls use: message texts, regional
// numbers, dates and calendar names. English stands in until the
// localisation library provides the regional formats; everything goes
// through these types so it can be swapped in one place.
#include <gui/context.hpp>

#include <array>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vornet::ui {

// A catalogue key with an optional `$value` argument.
struct MessageId {
  std::string_view key;
  std::optional<std::string> value;
  constexpr MessageId(std::string_view k) : key(k) {}
  MessageId(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  // The identity made from the key text (id scopes, dialog and card identities).
  gui::Id id() const { return gui::Id::from(key); }
};

inline constexpr std::string_view kUnavailableSentence = "This message is unavailable. Please restart Kestrin.";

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
std::string format_fallback(Date d);  // "05 Jan 2026"
std::optional<Date> parse_fallback(std::string_view text);  // "%d %b %Y", then "%Y-%m-%d"
Date today();
}  // namespace dates

class Numbers {
 public:
  virtual ~Numbers() = default;
  // A plain decimal text (digits, optional minus, optional point and fraction) in the regional style.
  virtual std::expected<std::string, std::string> decimal(std::string_view plain, bool grouping) const = 0;
  virtual std::expected<double, std::string> parse(std::string_view text) const = 0;
};

class Dates {
 public:
  virtual ~Dates() = default;
  virtual std::expected<std::string, std::string> format(Date d) const = 0;
  virtual std::expected<Date, std::string> parse(std::string_view text) const = 0;
};

struct CalendarNames {
  std::array<std::string, 7> weekdays_short;  // 0 = Monday
  std::array<std::string, 31> numerals;       // day of month 1..31
  int first_weekday = 0;                      // 0 = Monday
  std::function<std::expected<std::string, std::string>(int year, int month)> month;
  std::function<std::expected<std::string, std::string>(Date)> name;
};

struct Regional {
  std::string tag;
  std::shared_ptr<const Numbers> numbers;
  std::shared_ptr<const Dates> dates;
  CalendarNames names;
};

// Western digits with the given separators ("1,234.5" or "1.234,5").
std::shared_ptr<const Numbers> western_numbers(char decimal, char group);
// Regional formats of the stand-in locales: "en-GB" (31 Oct 2026, Monday
// first, point decimals) and "en-US" (10/31/2026, Sunday first); "de-DE" has
// comma decimals and 31.10.2026.
std::shared_ptr<const Regional> regional(std::string_view tag);

// The message catalogue with the English texts of the interface.
class Catalog {
 public:
  explicit Catalog(std::map<std::string, std::string, std::less<>> texts) : texts_(std::move(texts)) {}
  static std::shared_ptr<const Catalog> english();
  std::string text(const MessageId& m) const;

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

// What the interface context holds: catalogues and the regional formats.
struct Localization {
  std::shared_ptr<const Catalog> catalog;
  std::shared_ptr<const Regional> regional;
};

void install(gui::Context& ctx, Localization loc);
const Localization* installed(gui::Context& ctx);
// The message text, or the fallback sentence when no catalogue is installed.
std::string message(gui::Context& ctx, const MessageId& m);

}  // namespace vornet::ui
