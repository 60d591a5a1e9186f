#pragma once
// IEEE 754 half-precision floats held as their 16 bits.
#include <cstdint>

namespace vornet {

// Exact: every half value, subnormals, infinities and NaN payloads included.
float half_to_float(std::uint16_t half);

// Rounds to the nearest half, ties to even; magnitudes from 65520 up become
// infinity, values below half the smallest subnormal become (signed) zero, and
// a NaN stays a quiet NaN with the top bits of its payload.
std::uint16_t float_to_half(float value);

}  // namespace vornet
