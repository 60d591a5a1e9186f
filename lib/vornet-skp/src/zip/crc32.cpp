#include "zip/crc32.hpp"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNET_SKP_CLMUL 1
#endif

namespace vornet_skp::zip {

std::uint32_t crc32_portable(std::uint32_t crc, Bytes bytes) {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

#ifdef VORNET_SKP_CLMUL

namespace {

// One lane moved forward by the distance its constants stand for, then the
// next bytes added.
__attribute__((target("pclmul,sse4.1"))) inline __m128i step(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("sse2"))) inline __m128i load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folds 64 bytes at a time into four 128-bit lanes, the lanes into one, then
// reduces 128 bits to 32 (Barrett). `state` is the inverted running CRC;
// `size` is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold(std::uint32_t state, const std::uint8_t* p,
                                                             std::size_t size) {
  // x^(512+64) and x^(512) mod P, then x^(128+64) and x^128 mod P, bit-reflected.
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  size -= 64;
  for (; size >= 64; size -= 64, p += 64) {
    x1 = step(x1, k1k2, load(p));
    x2 = step(x2, k1k2, load(p + 16));
    x3 = step(x3, k1k2, load(p + 32));
    x4 = step(x4, k1k2, load(p + 48));
  }
  x1 = step(x1, k3k4, x2);
  x1 = step(x1, k3k4, x3);
  x1 = step(x1, k3k4, x4);
  for (; size >= 16; size -= 16, p += 16) x1 = step(x1, k3k4, load(p));
  // 128 bits to 64, then to 32 with 32 zero bits appended.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(k3k4, x1, 0x01), _mm_srli_si128(x1, 8));
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
  // Barrett reduction with the reflected polynomial and its quotient.
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x1), 1));
}

bool has_clmul() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

}  // namespace

std::uint32_t crc32(std::uint32_t crc, Bytes bytes) {
  if (bytes.size() < 64 || !has_clmul()) return crc32_portable(crc, bytes);
  const std::size_t folded = bytes.size() & ~std::size_t{15};
  const std::uint32_t head = ~fold(~crc, bytes.data(), folded);
  return crc32_portable(head, bytes.subspan(folded));
}

#else

std::uint32_t crc32(std::uint32_t crc, Bytes bytes) { return crc32_portable(crc, bytes); }

#endif

}  // namespace vornet_skp::zip
