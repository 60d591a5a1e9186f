/*
 * Derives 128-bit model ids from text, bytes and integers with the FNV-1a hash, and reads GUID
 * text straight into an id when it has exactly 32 hex digits. A Hasher starts from a namespace,
 * takes parts through chained calls that all end in feed, and finish writes out the state. The
 * order of the parts matters: the same parts in another order give another id.
 */
#include "vornet-skp/build/identity.hpp"

#include <array>

namespace vornet_skp::identity {

namespace {
__extension__ typedef unsigned __int128 U128;
constexpr std::uint64_t kBasisHi = 0x6c62272e07bb0142ULL;
constexpr std::uint64_t kBasisLo = 0x62b821756295c58dULL;
// The FNV prime 2^88 + 315.
constexpr U128 kPrime = (U128{1} << 88) + 315;
}  // namespace

Hasher::Hasher(std::string_view name_space) : hi_(kBasisHi), lo_(kBasisLo) {
  // The zero byte ends the namespace, so namespace "ab" with part "c" differs from "a" with "bc".
  // Later parts get no separator: text("a").text("bc") equals text("ab").text("c").
  text(name_space);
  feed(0);
}

void Hasher::feed(std::uint8_t byte) {
  U128 h = (U128{hi_} << 64) | lo_;
  // FNV-1a takes the xor before the multiplication; swapping them would change the ids. The
  // product wraps modulo 2^128.
  h ^= byte;
  h *= kPrime;
  hi_ = static_cast<std::uint64_t>(h >> 64);
  lo_ = static_cast<std::uint64_t>(h);
}

Hasher& Hasher::bytes(std::span<const std::uint8_t> part) {
  for (const std::uint8_t b : part) feed(b);
  return *this;
}

Hasher& Hasher::text(std::string_view part) {
  for (const char c : part) feed(static_cast<std::uint8_t>(c));
  return *this;
}

Hasher& Hasher::u64(std::uint64_t part) {
  // Shifting out the low byte first keeps ids independent of the machine's byte order; 258 feeds
  // 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) feed(static_cast<std::uint8_t>(part >> (8 * i)));
  return *this;
}

Hasher& Hasher::i64(std::int64_t part) { return u64(static_cast<std::uint64_t>(part)); }

Hasher& Hasher::id(const ModelId& part) { return bytes(part.bytes); }

ModelId Hasher::finish() const {
  ModelId out;
  for (int i = 0; i < 8; ++i) {
    out.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(lo_ >> (8 * i));
    out.bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(hi_ >> (8 * i));
  }
  return out;
}

ModelId hashed(std::string_view name_space) { return Hasher(name_space).finish(); }

ModelId guid(std::string_view text) {
  std::array<std::uint8_t, 32> digits{};
  std::size_t count = 0;
  bool well_formed = true;
  for (const char c : text) {
    if (c == '-' || c == '{' || c == '}') continue;
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (value < 0 || count >= digits.size()) {
      // Past 32 digits the text can only be ill-formed; stop collecting.
      well_formed = false;
      break;
    }
    digits[count++] = static_cast<std::uint8_t>(value);
  }
  // Other text still gets a repeatable id, hashed from the whole text with its hyphens and braces.
  if (!well_formed || count != 32) return Hasher("guid").text(text).finish();
  ModelId out;
  // Two digits make one byte in written order: "1F" gives 16 * 1 + 15 = 31.
  for (std::size_t i = 0; i < 16; ++i) out.bytes[i] = static_cast<std::uint8_t>(16 * digits[2 * i] + digits[2 * i + 1]);
  return out;
}

}  // namespace vornet_skp::identity
