/*
 * Checks the regional data built from a language tag and the text conversions that rest on it.
 * Each test gets a Regional from the shared region helper, then uses its numbers, dates, times or
 * calendar part. Date formatting and parsing also take the numbers of the same region, because
 * those hold its digits. Fixed samples pin exact text and error messages, and the last test sends
 * values through format and parse again for several regions.
 */
#include <gtest/gtest.h>

#include "vornet-l10n/regional.hpp"

namespace l10n = vornet::localization;
using l10n::CalendarDate;
using l10n::Regional;

namespace {

// Builds each tag's Regional once and keeps it for the whole run. References handed out stay valid
// while later tags are added, because std::map does not move its elements on insertion.
const Regional& region(const std::string& tag) {
  static std::map<std::string, Regional> cache;
  auto it = cache.find(tag);
  if (it == cache.end()) {
    auto r = Regional::create(tag);
    EXPECT_TRUE(r) << tag << ": " << (r ? "" : r.error());
    it = cache.emplace(tag, std::move(*r)).first;
  }
  return it->second;
}

}  // namespace

TEST(Regional, SymbolsDigitsAndWeekOfTheRegions) {
  const struct {
    const char* tag;
    const char* decimal;
    const char* group;  // "" for none
    const char* minus;
    // Counted from Monday as 0, matching weekdays[0] being "Mon", so 6 is Sunday.
    int first_weekday;
  } cases[] = {
      {"en-US", ".", ",", "-", 6}, {"en-GB", ".", ",", "-", 0},  {"de-DE", ",", ".", "-", 0},
      {"fr-FR", ",", "\u202F", "-", 0}, {"ja-JP", ".", ",", "-", 6}, {"ru-RU", ",", "\u00A0", "-", 0},
      {"de-CH", ".", "’", "-", 0},
  };
  for (const auto& c : cases) {
    const auto& r = region(c.tag);
    EXPECT_EQ(r.numbers.decimal_separator, c.decimal) << c.tag;
    EXPECT_EQ(r.numbers.group_separator.value_or(""), c.group) << c.tag;
    EXPECT_EQ(r.numbers.minus_sign, c.minus) << c.tag;
    EXPECT_EQ(r.numbers.digits[7], "7") << c.tag;
    EXPECT_EQ(r.calendar.first_weekday, c.first_weekday) << c.tag;
    // One label for each minute of the day: 24 * 60 = 1440.
    EXPECT_EQ(r.times.labels.size(), 1440U);
    EXPECT_EQ(r.locale, c.tag);
  }
  const auto& us = region("en-US");
  EXPECT_EQ(us.calendar.weekdays[0], "Mon");
  EXPECT_EQ(us.calendar.days[30], "31");
  EXPECT_EQ(us.calendar.month(2026, 2).value(), "February 2026");
  EXPECT_EQ(us.calendar.name({2026, 2, 3}).value(), "February 3, 2026");
  // 256 already fails in integer conversion and so has its own message, while 13 converts but
  // names no month.
  EXPECT_EQ(us.calendar.month(2026, 256).error(), "out of range integral type conversion attempted");
  EXPECT_FALSE(us.calendar.month(2026, 13));
  EXPECT_EQ(region("de-DE").calendar.month(2026, 3).value(), "März 2026");
}

TEST(Regional, FailuresAndRegionSubtag) {
  EXPECT_EQ(Regional::create("").error(), "The given language subtag is invalid");
  EXPECT_EQ(region("en-US").region(), "US");
  // A tag without a region subtag gives no region; none is inferred from the language.
  EXPECT_EQ(region("de").region(), std::nullopt);
  EXPECT_EQ(region("es-419").region(), "419");
}

TEST(Numbers, DecimalWritesExactTextInTheRegionsForm) {
  const auto& us = region("en-US").numbers;
  // The input is ASCII text rather than a double, so written zeros survive: "-0.50" keeps its last
  // zero and "0042" is grouped as "0,042".
  EXPECT_EQ(us.decimal("1234567.5", true).value(), "1,234,567.5");
  EXPECT_EQ(us.decimal("1234567.5", false).value(), "1234567.5");
  EXPECT_EQ(us.decimal("-0.50", true).value(), "-0.50");
  EXPECT_EQ(us.decimal("0042", true).value(), "0,042");
  EXPECT_EQ(us.decimal(std::string(129, '1'), true).error(), "Number is too long");
  EXPECT_EQ(us.decimal("1.2.3", true).error(), "Failed to parse the input string");
  EXPECT_EQ(us.decimal("abc", false).error(), "Failed to parse the input string");
  const auto& arab = region("ar-EG-u-nu-arab").numbers;
  EXPECT_EQ(arab.decimal("03", false).value(), "\u0660\u0663");
  // ascii_digits turns regional digits back into ASCII. One character that is not a digit fails
  // the whole text, but empty text is valid and stays empty.
  EXPECT_EQ(arab.ascii_digits("\u0661\u0662").value(), "12");
  EXPECT_FALSE(arab.ascii_digits("1a"));
  EXPECT_EQ(region("en-US").numbers.ascii_digits("").value(), "");
  EXPECT_EQ(region("de-DE").numbers.decimal("-1234.5", true).value(), "-1.234,5");
}

TEST(Numbers, ParseReadsTypedNumbers) {
  const struct {
    const char* tag;
    const char* text;
    double value;
  } ok[] = {
      {"en-US", "1234.5", 1234.5}, {"en-US", "1,234.5", 1234.5}, {"en-US", "-0.5", -0.5},
      {"en-US", "+0.5", 0.5},      {"en-US", " .5 ", 0.5},       {"en-US", "5.", 5},
      {"de-DE", "1.234,5", 1234.5}, {"de-DE", "1.5", 15},        {"fr-FR", "1\u202F234,5", 1234.5},
      {"sv-SE", "\u22125", -5},    {"sv-SE", "-5", -5},    {"ar-EG-u-nu-arab", "\u0661\u0662", 12},
  };
  for (const auto& c : ok) {
    const auto v = region(c.tag).numbers.parse(c.text);
    ASSERT_TRUE(v) << c.tag << " " << c.text << ": " << v.error();
    EXPECT_DOUBLE_EQ(*v, c.value) << c.tag << " " << c.text;
  }
  // The French case has an ordinary space where the region groups with U+202F. "1\xE2\x82" ends
  // inside a three-byte UTF-8 sequence. Arabic-digit regions refuse ASCII digits here, although
  // decimal takes them as input.
  const struct {
    const char* tag;
    std::string text;
    const char* error;
  } bad[] = {
      {"en-US", ",5", "Use local digits, one decimal separator and no grouping"},
      {"en-US", "1.2.3", "Use one decimal separator and no grouping"},
      {"en-US", "-", "Enter a valid number"},
      {"en-US", "   ", "Enter a valid number"},
      {"en-US", "", "Enter a valid number"},
      {"en-US", std::string(129, '1'), "Number is too long"},
      {"en-US", "1\xE2\x82", "Invalid digit"},
      {"fr-FR", "1 234,5", "Use local digits, one decimal separator and no grouping"},
      {"ar-EG-u-nu-arab", "12", "Use local digits, one decimal separator and no grouping"},
  };
  for (const auto& c : bad) {
    const auto v = region(c.tag).numbers.parse(c.text);
    ASSERT_FALSE(v) << c.tag << " " << c.text;
    EXPECT_EQ(v.error(), c.error) << c.tag << " " << c.text;
  }
}

TEST(Dates, RegionalPatternsReadAndWrite) {
  const struct {
    const char* tag;
    const char* sample;  // 3 February 2026
  } patterns[] = {{"en-US", "2/3/2026"}, {"en-GB", "03/02/2026"}, {"de-DE", "03.02.2026"},
                  {"fr-FR", "03/02/2026"}, {"ja-JP", "2026/02/03"}, {"ru-RU", "03.02.2026"}};
  // Day 3 and month 2 are both valid in either position, so a swapped order would show up as a
  // wrong date, not as an error.
  for (const auto& c : patterns) {
    const auto& r = region(c.tag);
    ASSERT_EQ(r.dates.tokens.size(), 7U) << c.tag;
    EXPECT_EQ(r.dates.format({2026, 2, 3}, r.numbers).value(), c.sample) << c.tag;
    EXPECT_EQ(r.dates.parse(c.sample, r.numbers).value(), (CalendarDate{2026, 2, 3})) << c.tag;
    // ISO dates and English month abbreviations are read in every listed region, whatever its own
    // pattern.
    EXPECT_EQ(r.dates.parse("2026-10-31", r.numbers).value(), (CalendarDate{2026, 10, 31})) << c.tag;
    EXPECT_EQ(r.dates.parse("31 Oct 2026", r.numbers).value(), (CalendarDate{2026, 10, 31})) << c.tag;
  }
  const auto& us = region("en-US");
  EXPECT_EQ(us.dates.parse("  10/31/2026 ", us.numbers).value(), (CalendarDate{2026, 10, 31}));
  // Years are padded to four digits, which parse needs, since it rejects a short year such as
  // "26".
  EXPECT_EQ(us.dates.format({987, 12, 25}, us.numbers).value(), "12/25/0987");
  // The same impossible day gives different errors by form: "2/30/2026" reports an invalid
  // Gregorian date, "2026-02-30" the four-digit-year message. Outer spaces are allowed, but spaces
  // around a separator are not.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {{"10/31/26", "Use a four-digit year and a valid month/day"},
             {"2/30/2026", "Enter a valid Gregorian date"},
             {"10/31/2026x", "Unexpected text after date"},
             {"10-31-2026", "Use the regional date format or YYYY-MM-DD"},
             {"10 / 31/2026", "Use the regional date format or YYYY-MM-DD"},
             {"2026-02-30", "Use a four-digit year and a valid month/day"}};
  for (const auto& c : bad) EXPECT_EQ(us.dates.parse(c.text, us.numbers).error(), c.error) << c.text;
  EXPECT_EQ(us.dates.parse(std::string(129, '1'), us.numbers).error(), "Date is too long");

  const auto& arab = region("ar-EG-u-nu-arab");
  const auto written = arab.dates.format({2026, 2, 3}, arab.numbers).value();
  EXPECT_EQ(arab.dates.parse(written, arab.numbers).value(), (CalendarDate{2026, 2, 3}));
  // ISO input keeps its ASCII digits even where numbers.parse insists on Arabic ones.
  EXPECT_EQ(arab.dates.parse("2026-02-03", arab.numbers).value(), (CalendarDate{2026, 2, 3}));
}

TEST(Times, LabelsAndTypedTimes) {
  const auto& us = region("en-US");
  // The index is the minute of the day: 13 * 60 + 5 = 785.
  EXPECT_EQ(us.times.labels[785], "1:05\u202FPM");
  // Case, outer spaces, repeated spaces and the kind of space before the day period do not matter,
  // and 24-hour text works in a 12-hour region.
  for (const char* text : {"13:05", "1:05 PM", "1:05 pm", "  1:05    PM ", "1:05\u202Fpm"}) {
    const auto t = us.times.parse(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->hour, 13);
    EXPECT_EQ(t->minute, 5);
  }
  EXPECT_EQ(us.times.parse("25:00").error(), "Use the regional time format or HH:MM");
  EXPECT_EQ(us.times.parse(std::string(129, '1')).error(), "Time is too long");
  EXPECT_EQ(region("de-DE").times.labels[785], "13:05");
  // The hc-h23 extension in the tag overrides the region's 12-hour clock.
  EXPECT_EQ(region("en-US-u-hc-h23").times.labels[785], "13:05");
  EXPECT_EQ(l10n::times::normalize("  1:05 \t PM "), "1:05 pm");
}

TEST(Regional, ValuesRoundTripThroughFormatAndParse) {
  const double numbers[] = {0, 1, -1, 0.5, 1234.5, -98765.4321, 1e9, 0.000125};
  const CalendarDate dates[] = {{1, 1, 1}, {1999, 12, 31}, {2000, 2, 29}, {2026, 2, 3}, {9999, 12, 31}};
  for (const char* tag : {"en-US", "en-GB", "de-DE", "fr-FR", "ja-JP", "ru-RU", "ar-EG-u-nu-arab", "de-CH"}) {
    const auto& r = region(tag);
    for (const double n : numbers) {
      char ascii[64];
      // Ten significant digits hold each value, and %g stays in plain notation for them: 1e9
      // becomes "1000000000" and 0.000125 stays "0.000125". An exponent would not be a plain
      // decimal for the regional writer.
      std::snprintf(ascii, sizeof ascii, "%.10g", n);
      for (const bool grouped : {false, true}) {
        const auto text = r.numbers.decimal(ascii, grouped);
        ASSERT_TRUE(text) << tag;
        const auto back = r.numbers.parse(*text);
        ASSERT_TRUE(back) << tag << " " << *text << ": " << back.error();
        EXPECT_DOUBLE_EQ(*back, n) << tag << " " << *text;
      }
    }
    // Years 1 and 9999 test the ends of the four-digit range, and 29 February 2000 a leap day in a
    // century year.
    for (const auto& d : dates) {
      const auto text = r.dates.format(d, r.numbers);
      ASSERT_TRUE(text) << tag;
      EXPECT_EQ(r.dates.parse(*text, r.numbers).value(), d) << tag << " " << *text;
    }
    // A step of 7 shares no factor with 60, so the samples reach every minute of the hour without
    // trying all 1440 labels.
    for (int minute = 0; minute < 1440; minute += 7) {
      const auto t = r.times.parse(r.times.labels[static_cast<std::size_t>(minute)]);
      ASSERT_TRUE(t) << tag << " " << minute;
      EXPECT_EQ(t->hour * 60 + t->minute, minute) << tag;
    }
  }
}
