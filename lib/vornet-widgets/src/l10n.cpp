// Calendar arithmetic of the controls and the dates shown before any regional
// formats are installed.
#include <vornet-widgets/l10n.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <unordered_map>

namespace vornet::ui {

namespace {

// The texts formatted through one set of catalogs. Catalogs never change once
// made (a new language installs new ones), so a text once formatted stays
// right for as long as they are the installed ones.
struct L10nMessageMemo {
  std::shared_ptr<const localization::messages::Catalogs> catalogs;
  std::unordered_map<MessageId, std::string> texts;
};
constexpr std::size_t kL10nMemoLimit = 4096;

}  // namespace

std::string message(gui::Context& ctx, const MessageId& m) {
  auto catalogs = localization::widgets::installed(ctx);
  if (!catalogs) return localization::widgets::message(ctx, m);
  // Interface texts are made on the thread that runs the toolkit.
  thread_local L10nMessageMemo memo;
  if (memo.catalogs != catalogs) {
    memo.texts.clear();
    memo.catalogs = catalogs;
  }
  if (auto it = memo.texts.find(m); it != memo.texts.end()) return it->second;
  std::string text = catalogs->text(m);
  // A value that is not equal to itself (a NaN argument) could never be found again.
  if (!(m == m)) return text;
  if (memo.texts.size() >= kL10nMemoLimit) memo.texts.clear();
  memo.texts.emplace(m, text);
  return text;
}

namespace dates {

long days_from_civil(Date d) {
  long y = d.year - (d.month <= 2 ? 1 : 0);
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long mp = (d.month + 9) % 12;
  long doy = (153 * mp + 2) / 5 + d.day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civil_from_days(long z) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  int d = int(doy - (153 * mp + 2) / 5 + 1);
  int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {int(y + (m <= 2 ? 1 : 0)), m, d};
}

bool valid(Date d) {
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.year < -9999 || d.year > 9999) return false;
  return civil_from_days(days_from_civil(d)) == d;
}

int weekday(Date d) {
  long z = days_from_civil(d);  // 1970-01-01 was a Thursday (3)
  return int(((z % 7) + 7 + 3) % 7);
}

std::optional<Date> add_months(Date first, int months) {
  long m = long(first.year) * 12 + (first.month - 1) + months;
  Date r{int(m >= 0 ? m / 12 : (m - 11) / 12), int(((m % 12) + 12) % 12) + 1, 1};
  if (!valid(r)) return std::nullopt;
  return r;
}

namespace {
constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> number(std::string_view s, std::size_t min_len, std::size_t max_len) {
  if (s.size() < min_len || s.size() > max_len) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<Date> checked(int y, int m, int d) {
  Date r{y, m, d};
  if (!valid(r)) return std::nullopt;
  return r;
}

std::optional<Date> parse_iso(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto y = number(t.substr(0, 4), 4, 4), m = number(t.substr(5, 2), 2, 2), d = number(t.substr(8, 2), 2, 2);
  if (!y || !m || !d) return std::nullopt;
  return checked(*y, *m, *d);
}

}  // namespace

std::string format_fallback(Date d) { return fmt::format("{:02} {} {:04}", d.day, kShortMonths[std::size_t(d.month - 1)], d.year); }

std::optional<Date> parse_fallback(std::string_view t) {
  // "%d %b %Y": day, English month abbreviation, four-digit year, single spaces.
  auto a = t.find(' ');
  auto b = a == std::string_view::npos ? a : t.find(' ', a + 1);
  if (b != std::string_view::npos) {
    auto d = number(t.substr(0, a), 1, 2), y = number(t.substr(b + 1), 4, 4);
    std::string_view mon = t.substr(a + 1, b - a - 1);
    for (std::size_t i = 0; d && y && i < 12; ++i)
      if (mon.size() == 3 && std::equal(mon.begin(), mon.end(), kShortMonths[i],
                                        [](char x, char y2) { return std::tolower(x) == std::tolower(y2); }))
        return checked(*y, int(i) + 1, *d);
  }
  return parse_iso(t);
}

Date today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

localization::CalendarDate to_calendar(Date d) {
  return {d.year, static_cast<std::uint8_t>(d.month), static_cast<std::uint8_t>(d.day)};
}

Date from_calendar(const localization::CalendarDate& d) { return {d.year, d.month, d.day}; }

}  // namespace dates

}  // namespace vornet::ui
