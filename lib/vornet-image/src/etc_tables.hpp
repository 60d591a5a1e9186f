#pragma once
// Fixed tables of the ETC1/ETC2 and EAC block formats.
#include <cstdint>

namespace vornet::image::etc {

// Intensity modifiers of ETC1 subblocks: {small, large} per table.
inline constexpr int kModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
// Pixel index (msb, lsb) to modifier: 0 +small, 1 +large, 2 -small, 3 -large.
inline int modifier(int table, int index) {
  const int v = kModifiers[table][index & 1];
  return (index & 2) != 0 ? -v : v;
}

// Distances of the T and H modes.
inline constexpr int kDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// EAC alpha modifier tables.
inline constexpr int kAlpha[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int expand4(int v) { return v * 17; }
inline int expand5(int v) { return (v << 3) | (v >> 2); }
inline int expand6(int v) { return (v << 2) | (v >> 4); }
inline int expand7(int v) { return (v << 1) | (v >> 6); }

}  // namespace vornet::image::etc
