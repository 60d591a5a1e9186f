#pragma once
// Texture fixtures built from the formats' rules: DDS heads and Basis files.
#include <cstdint>
#include <cstring>
#include <vector>

namespace fixtures {

inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::vector<std::uint8_t> dds_head(const char* fourcc, std::uint32_t w, std::uint32_t h, std::uint32_t mips) {
  std::vector<std::uint8_t> head(128, 0);
  std::memcpy(head.data(), "DDS ", 4);
  put32(head, 4, 124);
  put32(head, 12, h);
  put32(head, 16, w);
  put32(head, 28, mips);
  put32(head, 76, 32);
  put32(head, 80, 4);
  std::memcpy(head.data() + 84, fourcc, 4);
  return head;
}

// A Basis file with one UASTC image of 8 x 4 and two levels (8x4, 4x2).
inline std::vector<std::uint8_t> basis_file() {
  const std::size_t table = 77, data = table + 2 * 23;
  std::vector<std::uint8_t> f(data + 32 + 16, 0);
  put(f, 0, 0x00134273, 4);
  put(f, 4, 77, 2);
  put(f, 8, static_cast<std::uint32_t>(f.size() - 77), 4);
  put(f, 14, 2, 3);  // slices
  put(f, 17, 1, 3);  // images
  f[20] = 1;         // UASTC
  f[23] = 0;         // 2D
  put(f, 65, table, 4);
  const std::uint32_t sizes[2][5] = {{8, 4, 2, 1, 32}, {4, 2, 1, 1, 16}};
  std::uint32_t offset = static_cast<std::uint32_t>(data);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::size_t d = table + i * 23;
    f[d + 3] = static_cast<std::uint8_t>(i);
    put(f, d + 5, sizes[i][0], 2);
    put(f, d + 7, sizes[i][1], 2);
    put(f, d + 9, sizes[i][2], 2);
    put(f, d + 11, sizes[i][3], 2);
    put(f, d + 13, offset, 4);
    put(f, d + 17, sizes[i][4], 4);
    offset += sizes[i][4];
  }
  return f;
}

}  // namespace fixtures
