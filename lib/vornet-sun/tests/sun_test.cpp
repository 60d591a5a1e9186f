/*
 * Checks the sun library against fixed instants, known values for Greenwich and the edges of its
 * valid input. The position tests come first, since noon is built on the same orbit data and
 * daylight on both. The time tests then cover conversion in both directions and the reading of
 * typed text. Many cases name the exact error, which also pins the order of the checks where an
 * input is wrong in two ways. Apart from a few constants the tests share nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vornet-sun/sun.hpp"

using namespace vornet::sun;

namespace {
constexpr Instant k1901 = -2'177'452'800;  // 1901-01-01 00:00:00 UTC
constexpr Instant kJune21_2024 = 1'718'928'000;  // 2024-06-21 00:00:00 UTC
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(Sun, ErrorTexts) {
  EXPECT_EQ(message(Error::DateRange), "date outside 1901-2099");
  EXPECT_EQ(message(Error::InvalidTime), "invalid date or 24-hour time");
  EXPECT_EQ(message(Error::InvalidOffset), "invalid UTC offset");
  EXPECT_EQ(message(Error::InvalidCoordinates), "invalid geographic coordinates");
  EXPECT_EQ(message(Error::NoNoon), "no solar noon on this local date");
  EXPECT_EQ(message(Error::NoDaylight), "no sunrise and sunset on this date");
  // Holds the error code to a single byte.
  static_assert(sizeof(Error) == 1);
}

TEST(SunPosition, RangeAndCoordinateChecks) {
  struct Case {
    Instant t;
    double lat;
    double lon;
    std::optional<Error> error;
  };
  // Both ends of the range are tested with the last second inside and the first one outside. The
  // limits of the integer type follow, as the year must come out right even there. Coordinates are
  // valid up to and including 90 and 180.
  const Case cases[] = {
      {k1901 - 1, 0, 0, Error::DateRange},  // 1900-12-31 23:59:59
      {k1901, 0, 0, std::nullopt},
      {4'102'444'799, 0, 0, std::nullopt},   // 2099-12-31 23:59:59
      {4'102'444'800, 0, 0, Error::DateRange},  // 2100-01-01
      {std::numeric_limits<Instant>::min(), 0, 0, Error::DateRange},
      {std::numeric_limits<Instant>::max(), 0, 0, Error::DateRange},
      {kJune21_2024, 0, 180.0, std::nullopt},
      {kJune21_2024, 0, -180.0, std::nullopt},
      {kJune21_2024, 0, 180.0001, Error::InvalidCoordinates},
      {kJune21_2024, 90.0, 0, std::nullopt},
      {kJune21_2024, -90.0001, 0, Error::InvalidCoordinates},
      {kJune21_2024, kNaN, 0, Error::InvalidCoordinates},
      {kJune21_2024, 0, std::numeric_limits<double>::infinity(), Error::InvalidCoordinates},
      {k1901 - 1, kNaN, 0, Error::DateRange},  // the date is checked first
  };
  for (const auto& c : cases) {
    const auto p = position(c.t, c.lat, c.lon);
    if (c.error) {
      ASSERT_FALSE(p.has_value()) << c.t << " " << c.lat << " " << c.lon;
      EXPECT_EQ(p.error(), *c.error);
    } else {
      ASSERT_TRUE(p.has_value()) << c.t << " " << c.lat << " " << c.lon;
      EXPECT_GE(p->elevation, -90.0);
      EXPECT_LE(p->elevation, 90.0);
      // The azimuth may be absent, so its range is tested only when there is one.
      if (p->azimuth) {
        EXPECT_GE(*p->azimuth, 0.0);
        EXPECT_LT(*p->azimuth, 360.0);
      }
    }
  }
}

TEST(SunPosition, GreenwichAtMidsummer) {
  const Site greenwich{51.4769, 0.0, 0};
  const auto t = noon(Date{2024, 6, 21}, greenwich);
  ASSERT_TRUE(t.has_value());
  // Solar noon at Greenwich that day is 12:01:49 UTC by the NOAA tables.
  EXPECT_NEAR(static_cast<double>(*t - kJune21_2024), 12 * 3600 + 109, 15);
  const auto at_noon = position(*t, greenwich.latitude, greenwich.longitude);
  ASSERT_TRUE(at_noon.has_value());
  // At noon the sun stands at 90 - latitude + declination, here 90 - 51.4769 + 23.44 = 61.96
  // degrees, and due south.
  EXPECT_NEAR(at_noon->elevation, 90.0 - 51.4769 + 23.44, 0.02);
  ASSERT_TRUE(at_noon->azimuth.has_value());
  EXPECT_NEAR(*at_noon->azimuth, 180.0, 0.05);

  const auto day = daylight::daylight(Date{2024, 6, 21}, greenwich);
  ASSERT_TRUE(day.has_value());
  const auto [rise, set] = *day;
  // Geometric sunrise and sunset (no refraction) lie about 7 minutes inside the
  // published 03:43 and 20:21 UTC, symmetric about noon.
  EXPECT_NEAR(static_cast<double>(rise - kJune21_2024), 3 * 3600 + 50 * 60, 120);
  EXPECT_NEAR(static_cast<double>(set - kJune21_2024), 20 * 3600 + 14 * 60, 120);
  // The declination hardly moves on this day, so noon lies midway between the two crossings, here
  // within 30 seconds.
  EXPECT_NEAR(static_cast<double>(rise + set) / 2.0, static_cast<double>(*t), 30);
  // Each is the last second at or below the horizon next to one above it.
  EXPECT_LE(position(rise, greenwich.latitude, 0)->elevation, 0.0);
  // One second later the sun is up. For the sunset the neighbour above the horizon is one second
  // earlier.
  EXPECT_GT(position(rise + 1, greenwich.latitude, 0)->elevation, 0.0);
  EXPECT_LE(position(set, greenwich.latitude, 0)->elevation, 0.0);
  EXPECT_GT(position(set - 1, greenwich.latitude, 0)->elevation, 0.0);
}

TEST(SunPosition, ZenithHasNoAzimuth) {
  // Put the site directly under the sun: latitude = declination, hour angle 0.
  const Instant t = kJune21_2024 + 43'200;
  const auto orbit = detail::orbit(t);
  const double latitude = orbit.declination * 180.0 / M_PI;
  // At 12:00 UTC the clock shows 720 minutes. Four minutes per degree of this longitude cancel the
  // equation of time, so true solar time is 720 as well and the hour angle is 0.
  const double longitude = (720.0 - 720.0 - orbit.equation_of_time) / 4.0;
  const auto p = position(t, latitude, longitude);
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->azimuth.has_value());
  // Near 1, asin turns a rounding error of about 1e-16 into roughly 1e-6 degrees, so the tolerance
  // is wider than usual.
  EXPECT_NEAR(p->elevation, 90.0, 1e-5);
}

TEST(SunNoon, PolarLatitudesAndBadInput) {
  const Date midsummer{2024, 6, 21};
  // The latitude limit itself is refused, in both hemispheres, while 89.99 still has a noon.
  EXPECT_EQ(noon(midsummer, Site{89.999999, 0, 0}).error(), Error::NoNoon);
  EXPECT_EQ(noon(midsummer, Site{-89.999999, 0, 0}).error(), Error::NoNoon);
  EXPECT_TRUE(noon(midsummer, Site{89.99, 0, 0}).has_value());
  EXPECT_EQ(noon(midsummer, Site{45, 0, 1440}).error(), Error::InvalidOffset);
  EXPECT_EQ(noon(Date{2024, 2, 30}, Site{45, 0, 0}).error(), Error::InvalidTime);
  EXPECT_EQ(noon(Date{1900, 12, 31}, Site{45, 0, 0}).error(), Error::DateRange);
  // A NaN longitude makes the computed second NaN, so noon gives up before position could report
  // the coordinates.
  EXPECT_EQ(noon(midsummer, Site{45, kNaN, 0}).error(), Error::NoNoon);
  // 720 - 4 x 200 = -80 minutes, well before local midnight.
  EXPECT_EQ(noon(midsummer, Site{45, 200, 0}).error(), Error::NoNoon);  // noon would leave the day
  // Here noon falls a minute or two after midnight, inside the day, so the longitude gets as far
  // as the coordinate check in position.
  EXPECT_EQ(noon(midsummer, Site{45, 180.0001, 0}).error(), Error::InvalidCoordinates);
  // Noon falls on the local date asked for, far east and far west alike.
  for (const Site site : {Site{35.7, 139.7, 540}, Site{-33.9, 151.2, 600}, Site{40.7, -74.0, -300},
                          Site{21.3, -157.8, -600}}) {
    const auto t = noon(midsummer, site);
    ASSERT_TRUE(t.has_value());
    const auto local = time::local(*t, site.utc_offset);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->date, midsummer);
    // Each of these longitudes lies near its zone's meridian. For 139.7 and offset 540 noon comes
    // at about 11:43, and all four stay within an hour of 12:00.
    EXPECT_NEAR(local->hour + local->minute / 60.0, 12.0, 1.0);
  }
}

TEST(SunDaylight, PolarDayAndNight) {
  const Site north70{70.0, 20.0, 60};
  // The two dates give the same error by different routes. In June the noon sun is up but no
  // crossing turns up within 24 hours; in December it stands at about 90 - 70 - 23.44 = -3.44
  // degrees, and daylight stops before searching.
  EXPECT_EQ(daylight::daylight(Date{2024, 6, 21}, north70).error(), Error::NoDaylight);
  EXPECT_EQ(daylight::daylight(Date{2024, 12, 21}, north70).error(), Error::NoDaylight);
  EXPECT_TRUE(daylight::daylight(Date{2024, 3, 20}, north70).has_value());
  // The start is refused before a step is added, which would overflow at this value.
  EXPECT_EQ(daylight::crossing(std::numeric_limits<Instant>::max(), 1, 0, 0).error(), Error::DateRange);
  // Only 100 seconds before 2100, so the first step of 300 seconds already leaves the range.
  EXPECT_EQ(daylight::crossing(4'102'444'700, 1, 0, 0).error(), Error::DateRange);
}

TEST(SunBearing, NorthAngleAndDirection) {
  struct Case {
    std::optional<double> north;
    double x, z;
    std::optional<double> expected;
  };
  // North angles from 0 to 360 count, both ends and negative zero included. The pair of 1e-7 has a
  // length of about 1.4e-7, under the limit of 1e-6, and is treated as a vertical view.
  const Case cases[] = {
      {0.0, 1, 0, 0.0},       {360.0, 1, 0, 0.0},      {90.0, 1, 0, 90.0},     {0.0, 0, -1, 270.0},
      {0.0, 0, 1, 90.0},      {-0.0, 1, 0, 0.0},       {360.5, 1, 0, std::nullopt},
      {-1.0, 1, 0, std::nullopt}, {std::nullopt, 1, 0, std::nullopt}, {kNaN, 1, 0, std::nullopt},
      {0.0, 0, 0, std::nullopt},  {0.0, 1e-7, 1e-7, std::nullopt},  {0.0, kNaN, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // The upward part is fixed at 1, as it has no influence on the bearing.
    const auto b = bearing(c.north, c.x, 1.0, c.z);
    ASSERT_EQ(b.has_value(), c.expected.has_value()) << c.x << "," << c.z;
    if (b) {
      EXPECT_NEAR(*b, *c.expected, 1e-9);
      EXPECT_LT(*b, 360.0);
    }
  }
}

TEST(SunTime, OffsetsAndLocalTime) {
  // 1400 + 60 = 1460 exceeds 1439, while -1439 + 60 = -1379 is fine.
  EXPECT_EQ(time::summer_offset(1400, true).error(), Error::InvalidOffset);
  EXPECT_EQ(time::summer_offset(-1439, true).value(), -1379);
  EXPECT_EQ(time::summer_offset(1439, false).value(), 1439);
  EXPECT_EQ(time::summer_offset(-1440, false).error(), Error::InvalidOffset);

  EXPECT_EQ(time::local_to_utc(Date{2024, 6, 21}, 12, 30, 120).value(), kJune21_2024 + 10 * 3600 + 30 * 60);
  EXPECT_EQ(time::local_to_utc(Date{2024, 6, 21}, 24, 0, 0).error(), Error::InvalidTime);
  EXPECT_EQ(time::local_to_utc(Date{2024, 6, 21}, 0, 60, 0).error(), Error::InvalidTime);
  EXPECT_EQ(time::local_to_utc(Date{2024, 6, 21}, 0, 0, -1440).error(), Error::InvalidOffset);
  // 1901-01-01 00:30 at UTC+1 is still 1900 in UTC.
  EXPECT_EQ(time::local_to_utc(Date{1901, 1, 1}, 0, 30, 60).error(), Error::DateRange);
  // West of Greenwich the UTC time is later: 00:30 at offset -60 is 01:30, or 90 minutes into
  // 1901.
  EXPECT_EQ(time::local_to_utc(Date{1901, 1, 1}, 0, 30, -60).value(), k1901 + 90 * 60);
  // This year would be valid as a date but is turned away before the days are counted.
  EXPECT_EQ(time::local_to_utc(Date{std::numeric_limits<std::int32_t>::max(), 1, 1}, 0, 0, 0).error(),
            Error::DateRange);

  const DateTime study{Date{2024, 6, 21}, 15, 45, 30};
  const auto t = time::study_instant(study, -300);
  ASSERT_TRUE(t.has_value());
  // 15:45:30 at five hours behind UTC is 20:45:30; converting back must return the same fields,
  // seconds included.
  EXPECT_EQ(*t, kJune21_2024 + 20 * 3600 + 45 * 60 + 30);
  EXPECT_EQ(time::local(*t, -300).value(), study);
  // Second 60 is refused, so leap seconds cannot be entered.
  EXPECT_EQ(time::study_instant(DateTime{Date{2024, 6, 21}, 12, 0, 60}, 0).error(), Error::InvalidTime);

  // The local date must also stay in range.
  EXPECT_EQ(time::local(4'102'444'799, 60).error(), Error::DateRange);
  EXPECT_EQ(time::local(k1901, -60).error(), Error::DateRange);
  // The instant is valid, so the error can come only from the offset.
  EXPECT_EQ(time::local(k1901, 2000).error(), Error::InvalidOffset);

  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(time::date_time(k1901).value(), (DateTime{Date{1901, 1, 1}, 0, 0, 0}));
  EXPECT_EQ(time::date_time(4'102'444'799).value(), (DateTime{Date{2099, 12, 31}, 23, 59, 59}));
  EXPECT_FALSE(time::date_time(k1901 - 1).has_value());
  // 2000 is divisible by 100 but also by 400, so it has a 29 February.
  EXPECT_EQ(time::date_time(951'782'400).value(), (DateTime{Date{2000, 2, 29}, 0, 0, 0}));
}

TEST(SunTime, ParseTypedDateAndTime) {
  struct Case {
    const char* date;
    const char* time;
    std::optional<Error> error;
  };
  // Well-formed text outside 1901 to 2099 gives DateRange; text that does not match, or names no
  // real day or time, gives InvalidTime. The eleven-digit year belongs to the second group,
  // because the pattern takes nine digits at most.
  const Case cases[] = {
      {"2024-06-21", "23:59", std::nullopt}, {"2024-06-21", "24:00", Error::InvalidTime},
      {"2024-06-21", "12:60", Error::InvalidTime}, {"2024-02-30", "12:00", Error::InvalidTime},
      {"2024-13-01", "12:00", Error::InvalidTime}, {"2024-06-21", "12:00:00", Error::InvalidTime},
      {"2024/06/21", "12:00", Error::InvalidTime}, {"", "", Error::InvalidTime},
      {"2024-06-21", "", Error::InvalidTime},      {"2024-06-21", "noon", Error::InvalidTime},
      {"1900-12-31", "23:59", Error::DateRange},    {"2100-01-01", "00:00", Error::DateRange},
      {"99999999999-01-01", "00:00", Error::InvalidTime},
  };
  for (const auto& c : cases) {
    const auto t = time::parse(c.date, c.time, 0);
    if (c.error) {
      ASSERT_FALSE(t.has_value()) << c.date << " " << c.time;
      EXPECT_EQ(t.error(), *c.error) << c.date << " " << c.time;
    } else {
      EXPECT_TRUE(t.has_value()) << c.date << " " << c.time;
    }
  }
  // 23:59 at one hour ahead of UTC is 22:59 UTC on the same day.
  EXPECT_EQ(time::parse("2024-06-21", "23:59", 60).value(), kJune21_2024 + 22 * 3600 + 59 * 60);
  EXPECT_EQ(time::parse("2024-06-21", "12:00", 1500).error(), Error::InvalidOffset);
}
