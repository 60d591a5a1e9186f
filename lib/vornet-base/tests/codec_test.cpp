/*
 * Checks the base64 codec and the conversions between float and 16-bit half. Base64 is tested with
 * known pairs, round trips and the exact message for each kind of malformed text. The half tests
 * walk through all 65536 bit patterns, then compare rounding with hand-picked ties and with a
 * search through a table of the finite halves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vornet-base/base64.hpp"
#include "vornet-base/half.hpp"

using namespace vornet;

namespace {
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Base64, EncodesTheStandardVectors) {
  // The last pair reaches the two symbols that are not alphanumeric: the bits of FB FF BF split
  // into 62, 63, 62, 63, which gives `+/+/`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
}

TEST(Base64, RoundTripsEveryLength) {
  std::mt19937 rng(3);
  for (std::size_t len = 0; len < 300; ++len) {
    std::vector<std::uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = base64_encode(bytes);
    // Padded text has four symbols for each started group of three bytes: 4 bytes give (4 + 2) / 3
    // * 4 = 8.
    EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, RefusesMalformedText) {
  // Symbols are reported by their decimal byte value. `Zh==` fails because `h` stands for 33,
  // binary 100001, and its low four bits belong to no byte; `g`, 32, leaves them zero. `Zm9=`
  // likewise has a stray low bit in `9`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zm9-", "Invalid symbol 45, offset 3."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9vY", "Invalid input length."},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& [text, message] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(Half, EveryHalfSurvivesTheRoundTrip) {
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    const float f = half_to_float(static_cast<std::uint16_t>(h));
    // A NaN has all exponent bits set and a nonzero fraction; with a zero fraction the pattern is
    // an infinity.
    const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
    EXPECT_EQ(std::isnan(f), nan) << h;
    if (nan) {
      EXPECT_EQ(float_to_half(f) | 0x200u, h | 0x200u) << h;  // sign and payload kept, made quiet
    } else {
      EXPECT_EQ(float_to_half(f), h) << h;
    }
  }
  EXPECT_EQ(half_to_float(0x3C00), 1.0f);
  EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
  EXPECT_EQ(half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
}

TEST(Half, FloatsRoundToTheNearestHalfTiesToEven) {
  const float tiny = std::ldexp(1.0f, -24);
  // 65520 lies midway between 65504 and 65536, and the tie goes to infinity. Ties among the
  // smallest values go to the even pattern: 1.5 and 2.5 steps both give 2, 3.5 gives 4. 1023.5
  // steps carry from the subnormals into the first normal half, 0x0400.
  const std::vector<std::pair<float, std::uint16_t>> cases = {
      {0.0f, 0x0000},      {-0.0f, 0x8000},          {1.0f, 0x3C00},          {-2.0f, 0xC000},
      {0.1f, 0x2E66},      {65504.0f, 0x7BFF},       {65519.99f, 0x7BFF},     {65520.0f, 0x7C00},
      {1e10f, 0x7C00},     {-1e10f, 0xFC00},         {tiny, 0x0001},          {tiny * 0.5f, 0x0000},
      {tiny * 0.50001f, 0x0001}, {tiny * 1.5f, 0x0002}, {tiny * 2.5f, 0x0002}, {-tiny * 3.5f, 0x8004},
      {std::ldexp(1.0f, -14), 0x0400}, {std::ldexp(1023.5f, -24), 0x0400}, {1.0f + std::ldexp(1.0f, -11), 0x3C00},
      {1.0f + std::ldexp(3.0f, -11), 0x3C02}, {std::ldexp(1.0f, -30), 0x0000},
      {std::numeric_limits<float>::infinity(), 0x7C00}, {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
  };
  for (const auto& [value, half] : cases) EXPECT_EQ(float_to_half(value), half) << value;

  // Against the nearest of all finite halves, for random floats in range.
  std::vector<float> halves;
  // Positive halves ascend with their bit patterns, so the table is sorted and an index in it is
  // the pattern itself.
  for (std::uint32_t h = 0; h <= 0x7BFF; ++h) halves.push_back(half_to_float(static_cast<std::uint16_t>(h)));
  halves.push_back(65536.0f);  // rounding up past the largest half gives 0x7C00, infinity
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) {
    // 0x477FF000 is the bit pattern of 65520.0f, so the remainder gives a non-negative float below
    // the point where rounding reaches infinity.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()) % 0x477FF000u);
    const auto above = std::lower_bound(halves.begin(), halves.end(), f);
    const auto hi = static_cast<std::uint16_t>(above - halves.begin());
    std::uint16_t expected = hi;
    if (*above != f) {
      // Cannot wrap below zero: index 0 holds 0.0, and a zero `f` matches it exactly.
      const std::uint16_t lo = hi - 1;
      const double down = static_cast<double>(f) - halves[lo];
      const double up = static_cast<double>(halves[hi]) - f;
      // On a tie the even neighbour wins; if `lo` is odd, `hi` is even.
      expected = down < up ? lo : up < down ? hi : ((lo & 1) == 0 ? lo : hi);
    }
    ASSERT_EQ(float_to_half(f), expected) << f;
  }
}
