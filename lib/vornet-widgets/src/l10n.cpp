// English stand-ins for messages, regional numbers, dates and calendar names.
#include <vornet-widgets/l10n.hpp>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <ctime>

namespace vornet::ui {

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
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdays = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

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

// "d sep m sep y" with numeric parts.
std::optional<Date> parse_numeric(std::string_view t, char sep, bool month_first) {
  auto a = t.find(sep);
  if (a == std::string_view::npos) return std::nullopt;
  auto b = t.find(sep, a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto p1 = number(t.substr(0, a), 1, 2), p2 = number(t.substr(a + 1, b - a - 1), 1, 2), y = number(t.substr(b + 1), 4, 4);
  if (!p1 || !p2 || !y) return std::nullopt;
  return month_first ? checked(*y, *p1, *p2) : checked(*y, *p2, *p1);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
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

}  // namespace dates

namespace {

class WesternNumbers final : public Numbers {
 public:
  WesternNumbers(char dec, char group) : dec_(dec), group_(group) {}
  std::expected<std::string, std::string> decimal(std::string_view plain, bool grouping) const override {
    if (plain.size() > 128) return std::unexpected("Number is too long");
    std::size_t i = 0;
    std::string out;
    if (i < plain.size() && plain[i] == '-') out += plain[i++];
    std::size_t int_start = i;
    while (i < plain.size() && std::isdigit(static_cast<unsigned char>(plain[i]))) ++i;
    std::string_view digits = plain.substr(int_start, i - int_start);
    std::string_view frac;
    if (i < plain.size() && plain[i] == '.') {
      std::size_t f = ++i;
      while (i < plain.size() && std::isdigit(static_cast<unsigned char>(plain[i]))) ++i;
      frac = plain.substr(f, i - f);
      if (frac.empty()) return std::unexpected("Not a decimal number");
    }
    if (digits.empty() || i != plain.size()) return std::unexpected("Not a decimal number");
    for (std::size_t k = 0; k < digits.size(); ++k) {
      if (grouping && k > 0 && (digits.size() - k) % 3 == 0) out += group_;
      out += digits[k];
    }
    if (!frac.empty()) {
      out += dec_;
      out += frac;
    }
    return out;
  }
  std::expected<double, std::string> parse(std::string_view text) const override {
    if (text.size() > 128) return std::unexpected("Number is too long");
    text = dates::trim(text);
    std::string plain;
    bool seen_dec = false, digits = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '-' && i == 0) plain += c;
      else if (std::isdigit(static_cast<unsigned char>(c))) {
        plain += c;
        digits = true;
      } else if (c == dec_ && !seen_dec) {
        plain += '.';
        seen_dec = true;
      } else {
        return std::unexpected("Use local digits, one decimal separator and no grouping");
      }
    }
    if (!digits) return std::unexpected("Use local digits, one decimal separator and no grouping");
    double v = 0;
    auto [p, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    if (ec != std::errc() || p != plain.data() + plain.size()) return std::unexpected("Use local digits, one decimal separator and no grouping");
    return v;
  }

 private:
  char dec_, group_;
};

enum class DateStyle { DayMonthName, MonthDaySlash, DayMonthDot };

class SimpleDates final : public Dates {
 public:
  explicit SimpleDates(DateStyle s) : style_(s) {}
  std::expected<std::string, std::string> format(Date d) const override {
    if (!dates::valid(d)) return std::unexpected("Not a date");
    switch (style_) {
      case DateStyle::DayMonthName: return fmt::format("{} {} {}", d.day, dates::kShortMonths[std::size_t(d.month - 1)], d.year);
      case DateStyle::MonthDaySlash: return fmt::format("{}/{}/{}", d.month, d.day, d.year);
      case DateStyle::DayMonthDot: return fmt::format("{:02}.{:02}.{}", d.day, d.month, d.year);
    }
    return std::unexpected("Not a date");
  }
  std::expected<Date, std::string> parse(std::string_view text) const override {
    if (text.size() > 64) return std::unexpected("Date is too long");
    text = dates::trim(text);
    std::optional<Date> d;
    switch (style_) {
      case DateStyle::DayMonthName: d = dates::parse_fallback(text); break;
      case DateStyle::MonthDaySlash: d = dates::parse_numeric(text, '/', true); break;
      case DateStyle::DayMonthDot: d = dates::parse_numeric(text, '.', false); break;
    }
    if (!d) d = dates::parse_iso(text);
    if (!d) return std::unexpected("Use the regional date format or YYYY-MM-DD");
    return *d;
  }

 private:
  DateStyle style_;
};

std::shared_ptr<const Regional> make_regional(std::string tag, char dec, char group, DateStyle style, int first, bool month_first) {
  auto r = std::make_shared<Regional>();
  r->tag = std::move(tag);
  r->numbers = western_numbers(dec, group);
  r->dates = std::make_shared<SimpleDates>(style);
  for (int i = 0; i < 7; ++i) r->names.weekdays_short[std::size_t(i)] = std::string(dates::kWeekdays[std::size_t(i)]).substr(0, 2);
  for (int i = 0; i < 31; ++i) r->names.numerals[std::size_t(i)] = std::to_string(i + 1);
  r->names.first_weekday = first;
  r->names.month = [](int y, int m) -> std::expected<std::string, std::string> {
    if (m < 1 || m > 12) return std::unexpected("Not a month");
    return fmt::format("{} {}", dates::kMonths[std::size_t(m - 1)], y);
  };
  r->names.name = [month_first](Date d) -> std::expected<std::string, std::string> {
    if (!dates::valid(d)) return std::unexpected("Not a date");
    const char* wd = dates::kWeekdays[std::size_t(dates::weekday(d))];
    const char* mn = dates::kMonths[std::size_t(d.month - 1)];
    if (month_first) return fmt::format("{}, {} {}, {}", wd, mn, d.day, d.year);
    return fmt::format("{}, {} {} {}", wd, d.day, mn, d.year);
  };
  return r;
}

}  // namespace

std::shared_ptr<const Numbers> western_numbers(char decimal, char group) { return std::make_shared<WesternNumbers>(decimal, group); }

std::shared_ptr<const Regional> regional(std::string_view tag) {
  if (tag == "en-US") return make_regional("en-US", '.', ',', DateStyle::MonthDaySlash, 6, true);
  if (tag == "de-DE") return make_regional("de-DE", ',', '.', DateStyle::DayMonthDot, 0, false);
  return make_regional("en-GB", '.', ',', DateStyle::DayMonthName, 0, false);
}

std::shared_ptr<const Catalog> Catalog::english() {
  static auto c = std::make_shared<const Catalog>(std::map<std::string, std::string, std::less<>>{
      {"ui-decrease-field", "Decrease { $value }"},
      {"ui-increase-field", "Increase { $value }"},
      {"ui-reset-field", "Reset { $value } to default"},
      {"ui-unavailable", "Unavailable"},
      {"ui-open-calendar", "Open calendar"},
      {"ui-previous-month", "Previous month"},
      {"ui-next-month", "Next month"},
      {"ui-today", "Today"},
      {"ui-playback-duration", "Playback duration"},
      {"ui-current-date-time", "Current date & time"},
      {"ui-follow-current-time", "Follow current time"},
      {"ui-summer-time", "Summer time"},
      {"ui-now", "Now"},
      {"ui-set-study-now", "Set study date and time to now"},
      {"ui-theme", "Theme"},
      {"ui-light", "Light"},
      {"ui-dark", "Dark"},
      {"ui-system", "System"},
      {"ui-interface-scale", "Interface scale"},
      {"ui-general", "General"},
      {"ui-drawings", "Drawings"},
      {"ui-models", "Models"},
      {"ui-storage", "Storage"},
      {"ui-advanced", "Advanced"},
      {"ui-sunlight", "Sunlight"},
      {"ui-appearance", "Appearance"},
      {"ui-export-current", "Current sheet"},
      {"ui-export-custom", "Custom selection"},
      {"ui-export-all", "All sheets"},
      {"ui-failure-details", "Details"},
      {"ui-details", "Details"},
      {"ui-time-options", "Time options"},
      {"ui-advanced-lighting", "Advanced lighting"},
      {"ui-technical-details", "Technical details"},
      {"ui-background-color", "Background color"},
      {"ui-transparency", "Transparency"},
      {"ui-mouse-sensitivity", "Mouse sensitivity"},
      {"ui-fps-value", "{ $value } FPS"},
      {"ui-viewer-lighting", "Viewer lighting"},
      {"ui-lit", "Lit"},
      {"ui-samples", "Samples"},
      {"ui-sun-multiplier", "Sun multiplier"},
      {"ui-save", "Save"},
      {"ui-more-options", "More options"},
      {"ui-unlit-inspection", "Unlit inspection"},
  });
  return c;
}

std::string Catalog::text(const MessageId& m) const {
  auto it = texts_.find(m.key);
  std::string t = it == texts_.end() ? std::string(m.key) : it->second;
  if (auto p = t.find("{ $value }"); p != std::string::npos) t.replace(p, 10, m.value.value_or(""));
  return t;
}

void install(gui::Context& ctx, Localization loc) { ctx.memory().insert(gui::Id::from("localization"), std::move(loc)); }

const Localization* installed(gui::Context& ctx) {
  const Localization* l = ctx.memory().get<Localization>(gui::Id::from("localization"));
  return l && l->catalog ? l : nullptr;
}

std::string message(gui::Context& ctx, const MessageId& m) {
  const Localization* l = installed(ctx);
  if (!l) return std::string(kUnavailableSentence);
  return l->catalog->text(m);
}

}  // namespace vornet::ui
