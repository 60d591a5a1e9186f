/*
 * Converts between 16-bit and 32-bit floats by moving bit fields. Widening is exact for finite
 * values; narrowing rounds to nearest, ties to even, with overflow going to infinity and tiny
 * values to a zero of the same sign.
 */
#include "vornet-base/half.hpp"

#include <bit>
#include <cmath>

namespace vornet {

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  const std::uint32_t mantissa = half & 0x3FFu;
  if (exponent == 0) {
    // Zero or subnormal: mantissa * 2^-24, exact in single precision.
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -magnitude : magnitude;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  // 112 is the difference of the exponent biases, 127 - 15.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

std::uint16_t float_to_half(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude >= 0x7F800000u) {
    if (magnitude == 0x7F800000u) return sign | 0x7C00u;
    // The quiet bit in 0x7E00 keeps the mantissa nonzero when the payload's top ten bits are all
    // zero; otherwise the NaN would turn into infinity.
    return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x3FFu));
  }
  if (magnitude >= 0x477FF000u) return sign | 0x7C00u;  // 65520 and up round past 65504
  const std::uint32_t exponent = magnitude >> 23;
  if (exponent < 113) {
    // Below the smallest normal half (2^-14): a subnormal in units of 2^-24.
    if (exponent < 102) return sign;  // below 2^-25, which itself ties to zero
    const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
    // For 2^-24 the exponent is 103 and the shift 23, which leaves h = 1, the smallest subnormal.
    const std::uint32_t shift = 126 - exponent;
    std::uint32_t h = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (h & 1u) != 0)) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  std::uint32_t h = ((exponent - 112) << 10) | ((magnitude >> 13) & 0x3FFu);
  const std::uint32_t rest = magnitude & 0x1FFFu;
  // A carry out of the mantissa moves into the exponent as it should: 0x3FFF rounds up to 0x4000,
  // which is 2.0. It can't reach infinity, as such magnitudes returned earlier.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u) != 0)) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

}  // namespace vornet
