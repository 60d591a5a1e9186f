// Number texts beyond a double's range: too large reads as infinity (refused
// by every reader), too small as zero, whatever the shape of the text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numbers.hpp"

namespace {

using vornet::bimx::parse_f64;

TEST(NumberText, OutOfRangeIsJudgedByMagnitudeNotByTheExponentSign) {
  const std::string zeros(400, '0');
  struct Case {
    std::string text;
    double expected;
  } cases[] = {
      {"1" + zeros + "e-5", HUGE_VAL},          // about 1e395
      {"-1" + zeros + "e-5", -HUGE_VAL},
      {"0." + zeros + "1", 0.0},                // about 1e-401, no exponent
      {"-0." + zeros + "1", -0.0},
      {"1e400", HUGE_VAL},
      {"1e-400", 0.0},
      {"0.0001e-400", 0.0},
      {"12345e-400", 0.0},
      {"0.00001e400", HUGE_VAL},                // 1e395
      {"1" + zeros + "e-100", 1e300},           // in range: read as it is
      {"1e99999999999999999999999", HUGE_VAL},  // an exponent beyond any integer
      {"1e-99999999999999999999999", 0.0},
      {"+2.5e3", 2500.0},
  };
  for (const auto& c : cases) {
    const auto v = parse_f64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text.substr(0, 30);
    EXPECT_DOUBLE_EQ(*v, c.expected) << c.text.substr(0, 30);
    EXPECT_EQ(std::signbit(*v), std::signbit(c.expected)) << c.text.substr(0, 30);
  }
}

}  // namespace
