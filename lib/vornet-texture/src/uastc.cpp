// UASTC keeps every mode's fields at fixed bit positions: mode and hint bits,
// then a partition pattern or component selector, then the endpoints (their
// trit or quint digits packed as base-3 or base-5 numbers first, then each
// value's plain bits), then the weights, where each subset's anchor texel
// stores one bit fewer. Endpoints and weights unquantize as in ASTC.
#include "vornet-texture/uastc.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vornet::texture::uastc {

namespace {

// The mode of each value of the block's lowest seven bits (19: no such mode).
constexpr std::array<std::uint64_t, 16> kModes{
    0x070C0F0B030A000BULL, 0x090C0E0B050A120BULL, 0x080C100B040A000BULL, 0x0D0C020B060A120BULL,
    0x070C110B030A000BULL, 0x090C0E0B050A120BULL, 0x080C010B040A000BULL, 0x0D0C020B060A120BULL,
    0x070C130B030A000BULL, 0x090C0E0B050A120BULL, 0x080C100B040A000BULL, 0x0D0C020B060A120BULL,
    0x070C110B030A000BULL, 0x090C0E0B050A120BULL, 0x080C010B040A000BULL, 0x0D0C020B060A120BULL};

// Partition masks, four 16-bit masks per word: bit i set puts texel i in subset 1.
constexpr std::array<std::uint64_t, 8> kTwoSubset{0xECC811118888CCCCULL, 0x137F0137FEEC377FULL, 0x17FFFE800013C800ULL,
                                                  0x0FFFFFF000FF0017ULL, 0x008C08CE8EFFFF71ULL, 0x088C7331CEFF7310ULL,
                                                  0x5555F00F6666CEEFULL, 0x0000000036C90F0FULL};
// Packed like kTwoSubset but used by mode 7 alone. Five words have room for 20 masks and the mode
// allows 19 patterns, so the last slot is never selected.
constexpr std::array<std::uint64_t, 5> kModeSevenSubset{0xCC800133444400F0ULL, 0xCCCEFFC82222F0FFULL,
                                                        0x3003770000EE3C03ULL, 0x13336FFFFF8000CEULL,
                                                        0x000000EF136C11FFULL};
// Two 16-bit masks per pattern: subset 1, then subset 2.
constexpr std::array<std::uint64_t, 6> kThreeSubset{0xF00000FFCC003300ULL, 0x00F0000FF000000FULL,
                                                    0x8888666644443333ULL, 0x1111EE002222CCCCULL,
                                                    0x0F00F00F99994444ULL, 0x00000000C00C0CC0ULL};

// Sets how many channels have endpoints: three, four or two. For La the luminance pair comes first
// and the alpha pair second.
enum class Kind : std::uint8_t { Rgb, Rgba, La };
enum class Table : std::uint8_t { None, Two, Seven, Three };

// Where one mode keeps its fields. Positions are bit offsets from the lowest bit of the block's
// first byte, and unpack relies on them without checking that the fields meet.
struct Mode {
  Kind kind;
  std::uint8_t subsets;
  Table table;
  std::uint8_t pattern_at;
  std::uint8_t pattern_bits;
  std::uint8_t patterns;      // how many patterns exist
  std::int8_t compsel_at;     // dual plane: the selector's position; -1 single plane
  std::uint8_t endpoints_at;
  std::uint8_t endpoint_bits;
  std::uint8_t digits;        // 0 plain, 3 trits, 5 quints
  std::uint8_t weights_at;
  std::uint8_t weight_bits;
};

// Indexed by mode number, so the order of rows matters. Row 0 shows how the fields fit: six
// endpoint values need 8 + 2 bits of trits and 6 * 6 plain bits, so 19 + 10 + 36 = 65, where the
// weights start; 16 * 4 - 1 weight bits then end at 128.
constexpr Mode kTable[19] = {
    {Kind::Rgb, 1, Table::None, 0, 0, 0, -1, 19, 6, 3, 65, 4},
    {Kind::Rgb, 1, Table::None, 0, 0, 0, -1, 21, 8, 0, 69, 2},
    {Kind::Rgb, 2, Table::Two, 20, 5, 30, -1, 25, 4, 0, 73, 3},
    {Kind::Rgb, 3, Table::Three, 20, 4, 11, -1, 24, 2, 3, 89, 2},
    {Kind::Rgb, 2, Table::Two, 20, 5, 30, -1, 25, 3, 5, 89, 2},
    {Kind::Rgb, 1, Table::None, 0, 0, 0, -1, 20, 8, 0, 68, 3},
    {Kind::Rgb, 1, Table::None, 0, 0, 0, 20, 22, 5, 5, 66, 2},
    {Kind::Rgb, 2, Table::Seven, 20, 5, 19, -1, 25, 3, 5, 89, 2},
    {Kind::Rgba, 1, Table::None, 0, 0, 0, -1, 0, 0, 0, 0, 0},  // solid colour
    {Kind::Rgba, 2, Table::Two, 28, 5, 30, -1, 33, 4, 0, 97, 2},
    {Kind::Rgba, 1, Table::None, 0, 0, 0, -1, 20, 4, 3, 65, 4},
    {Kind::Rgba, 1, Table::None, 0, 0, 0, 19, 21, 4, 3, 66, 2},
    {Kind::Rgba, 1, Table::None, 0, 0, 0, -1, 20, 6, 3, 81, 3},
    {Kind::Rgba, 1, Table::None, 0, 0, 0, 28, 30, 8, 0, 94, 1},
    {Kind::Rgba, 1, Table::None, 0, 0, 0, -1, 28, 8, 0, 92, 2},
    {Kind::La, 1, Table::None, 0, 0, 0, -1, 30, 8, 0, 62, 4},
    {Kind::La, 2, Table::Two, 29, 5, 30, -1, 34, 8, 0, 98, 2},
    {Kind::La, 1, Table::None, 0, 0, 0, 0, 29, 8, 0, 61, 2},  // luminance on plane 0, alpha on plane 1
    {Kind::Rgb, 1, Table::None, 0, 0, 0, -1, 19, 5, 0, 49, 5},
};

// Reads bit fields from a 16-byte block held as two 64-bit words. Copying the bytes straight in
// makes bit 0 the lowest bit of byte 0 on a little-endian host, which the field positions assume.
class Bits {
 public:
  explicit Bits(const std::uint8_t* block) {
    std::memcpy(&lo_, block, 8);
    std::memcpy(&hi_, block + 8, 8);
  }
  [[nodiscard]] std::uint32_t at(unsigned pos, unsigned count) const {
    // Happens for the anchor texel of a mode with one-bit weights, which stores no bits at all.
    if (count == 0) return 0;
    std::uint64_t v = 0;
    if (pos >= 64) {
      v = hi_ >> (pos - 64);
    } else {
      v = lo_ >> pos;
      // A field may straddle the words: 8 bits at 60 take four from each. At pos 0 the shift would
      // be by 64, which is undefined, so that case is excluded.
      if (pos > 0 && pos + count > 64) v |= hi_ << (64 - pos);
    }
    return static_cast<std::uint32_t>(v & ((1ULL << count) - 1));
  }

 private:
  std::uint64_t lo_ = 0;
  std::uint64_t hi_ = 0;
};

// Four masks per word, lowest first: index 5 is bits 16 to 31 of word 1.
std::uint16_t mask16(const std::uint64_t* words, unsigned index) {
  return static_cast<std::uint16_t>(words[index / 4] >> (16 * (index % 4)));
}

unsigned nibble(std::uint64_t word, unsigned index) { return static_cast<unsigned>((word >> (4 * index)) & 0xF); }

// The anchor texels (beyond texel 0) of a pattern.
std::array<int, 2> anchors(Table table, unsigned pattern) {
  // The first word serves patterns 0 to 15 and the second the rest, one nibble each, so pattern 17
  // reads nibble 1 of the second. An entry of -1 matches no texel.
  switch (table) {
    case Table::Two:
      return {static_cast<int>(nibble(pattern > 15 ? 0x0014141421842181ULL : 0xC483B72B73273132ULL, pattern & 15)), -1};
    case Table::Seven:
      return {static_cast<int>(nibble(pattern > 15 ? 0x429ULL : 0x2C71281213187224ULL, pattern & 15)), -1};
    case Table::Three:
      // Stored in three bits as the texel number less one, since an anchor listed here is never
      // texel 0.
      return {static_cast<int>(((0x580016FFU >> (pattern * 3)) & 7) + 1),
              static_cast<int>(nibble(0x68292338CCAULL, pattern))};
    case Table::None: break;
  }
  return {-1, -1};
}

// ASTC colour unquantization to 0..255.
std::uint32_t unquantize(std::uint32_t bits, unsigned n, unsigned digits, std::uint32_t digit) {
  if (digits == 0) {
    // Plain bits are moved to the top and repeated downwards to fill the byte: three bits 101
    // become 10100000, then 10110100, then 10110110, which is 182. With n = 8 the loop does not
    // run.
    std::uint32_t v = bits << (8 - n);
    for (unsigned have = n; have < 8; have += n) v |= v >> have;
    return v & 0xFF;
  }
  // The lowest bit selects the mirrored half of the range by flipping all nine bits of the sum
  // below; the other bits go into b.
  const std::uint32_t a = (bits & 1) ? 0x1FF : 0;
  const std::uint32_t b1 = (bits >> 1) & 1, b2 = (bits >> 2) & 1, b3 = (bits >> 3) & 1, b4 = (bits >> 4) & 1,
                      b5 = (bits >> 5) & 1;
  std::uint32_t b = 0, c = 0;
  if (digits == 3) {
    switch (n) {
      case 1: c = 204; break;
      case 2: b = (b1 << 8) | (b1 << 4) | (b1 << 2) | (b1 << 1); c = 93; break;
      case 3: b = (b2 << 8) | (b1 << 7) | (b2 << 3) | (b1 << 2) | (b2 << 1) | b1; c = 44; break;
      case 4: b = (b3 << 8) | (b2 << 7) | (b1 << 6) | (b3 << 2) | (b2 << 1) | b1; c = 22; break;
      case 5: b = (b4 << 8) | (b3 << 7) | (b2 << 6) | (b1 << 5) | (b4 << 1) | b3; c = 11; break;
      default: b = (b5 << 8) | (b4 << 7) | (b3 << 6) | (b2 << 5) | (b1 << 4) | b5; c = 5; break;
    }
  } else {
    switch (n) {
      case 1: c = 113; break;
      case 2: b = (b1 << 8) | (b1 << 3) | (b1 << 2); c = 54; break;
      case 3: b = (b2 << 8) | (b1 << 7) | (b2 << 2) | (b1 << 1) | b2; c = 26; break;
      case 4: b = (b3 << 8) | (b2 << 7) | (b1 << 6) | (b3 << 1) | b2; c = 13; break;
      default: b = (b4 << 8) | (b3 << 7) | (b2 << 6) | (b1 << 5) | b4; c = 6; break;
    }
  }
  // With trits, n = 2, digit 2 and bits 10, b is 278 and t is 2 * 93 + 278 = 464, giving 116. With
  // bits 11 the flip makes t 47, and 128 + 11 gives 139, the mirror image in 0..255.
  std::uint32_t t = digit * c + b;
  t ^= a;
  return (a & 0x80) | (t >> 2);
}

// ASTC weight unquantization of plain bits to 0..64.
std::uint32_t weight(std::uint32_t v, unsigned n) {
  std::uint32_t w = 0;
  switch (n) {
    case 1: return v ? 64 : 0;
    case 2: w = (v << 4) | (v << 2) | v; break;
    case 3: w = (v << 3) | v; break;
    case 4: w = (v << 2) | (v >> 2); break;
    default: w = (v << 1) | (v >> 4); break;
  }
  // The repeated bits reach only 63, so the upper half moves up by one to make the top weight
  // exactly 64. Two bits of value 2 give 42, then 43.
  return w > 32 ? w + 1 : w;
}

std::uint8_t lerp(std::uint32_t e0, std::uint32_t e1, std::uint32_t w) {
  // Multiplying by 257 widens a byte to 16 bits, with 255 becoming 65535. Halfway between 0 and
  // 255, at weight 32, the result is 128.
  const std::uint32_t c0 = e0 * 257, c1 = e1 * 257;
  return static_cast<std::uint8_t>(((c0 * (64 - w) + c1 * w + 32) >> 6) >> 8);
}

}  // namespace

// Looks up the low seven bits: 69 selects byte 5 of word 8. The result can be 19, which has no row
// in kTable, so it must be checked before use as an index.
unsigned mode(const std::uint8_t* block) {
  const unsigned low = block[0] & 0x7F;
  return static_cast<unsigned>((kModes[low / 8] >> (8 * (low % 8))) & 0xFF);
}

// Reads 16 bytes and writes 64, texels in row order. Both failures, an unknown mode and a pattern
// number out of range, are found before anything is written to rgba.
bool unpack(const std::uint8_t* block, std::uint8_t* rgba) {
  const unsigned m = mode(block);
  if (m > 18) return false;
  const Bits bits(block);
  // A solid block is four plain bytes at bits 5, 13, 21 and 29, copied to each texel. Its table
  // row is empty, so it must not reach the general path.
  if (m == 8) {
    for (int i = 0; i < 16; ++i)
      for (unsigned c = 0; c < 4; ++c) rgba[i * 4 + c] = static_cast<std::uint8_t>(bits.at(5 + 8 * c, 8));
    return true;
  }
  const Mode& d = kTable[m];
  // Subset of each texel.
  std::array<std::uint8_t, 16> subset{};
  std::array<int, 2> anchor{-1, -1};
  if (d.table != Table::None) {
    const unsigned pattern = bits.at(d.pattern_at, d.pattern_bits);
    // The field can hold more values than there are patterns, such as 5 bits for 30 of them.
    if (pattern >= d.patterns) return false;
    anchor = anchors(d.table, pattern);
    std::uint16_t one = 0, two = 0;
    if (d.table == Table::Two) one = mask16(kTwoSubset.data(), pattern);
    if (d.table == Table::Seven) one = mask16(kModeSevenSubset.data(), pattern);
    if (d.table == Table::Three) {
      one = mask16(kThreeSubset.data(), 2 * pattern);
      two = mask16(kThreeSubset.data(), 2 * pattern + 1);
    }
    // A texel in neither mask belongs to subset 0.
    for (unsigned i = 0; i < 16; ++i) subset[i] = ((one >> i) & 1) ? 1 : ((two >> i) & 1) ? 2 : 0;
  }
  // Endpoints: per subset, low and high of each channel.
  const unsigned channels = d.kind == Kind::Rgb ? 3 : d.kind == Kind::Rgba ? 4 : 2;
  const unsigned count = channels * 2 * d.subsets;
  std::array<std::uint32_t, 24> digit{};
  unsigned pos = d.endpoints_at;
  if (d.digits != 0) {
    // Five trits have 243 combinations and fit in 8 bits; three quints have 125 and fit in 7.
    const unsigned group = d.digits == 3 ? 5 : 3;
    for (unsigned first = 0; first < count; first += group) {
      // The last group may be short and then takes fewer bits. Mode 3 has 18 values, in groups of
      // 5, 5, 5 and 3, which take 8 + 8 + 8 + 5 = 29 bits.
      const unsigned k = std::min(group, count - first);
      unsigned width = 0;
      if (d.digits == 3) width = k == 5 ? 8 : k == 4 ? 7 : k == 3 ? 5 : k == 2 ? 4 : 2;
      else width = k == 3 ? 7 : k == 2 ? 5 : 3;
      std::uint32_t packed = bits.at(pos, width);
      pos += width;
      // The first value is the lowest digit: 100 in base 3 unpacks as 1, 0, 2, 0, 1.
      for (unsigned j = 0; j < k; ++j) {
        digit[first + j] = packed % d.digits;
        packed /= d.digits;
      }
    }
  }
  std::array<std::uint32_t, 24> value{};
  // Continues from where the packed digits ended, so pos must carry over from the loop above.
  for (unsigned i = 0; i < count; ++i) {
    value[i] = unquantize(bits.at(pos, d.endpoint_bits), d.endpoint_bits, d.digits, digit[i]);
    pos += d.endpoint_bits;
  }
  // Weights, one or two planes; anchors store one bit fewer.
  const bool dual = d.compsel_at >= 0;
  const unsigned planes = dual ? 2 : 1;
  std::array<std::uint32_t, 32> w{};
  pos = d.weights_at;
  for (unsigned t = 0; t < 16; ++t) {
    const bool is_anchor = t == 0 || static_cast<int>(t) == anchor[0] || static_cast<int>(t) == anchor[1];
    // The two planes alternate within each texel, so both weights of an anchor are short by a bit.
    for (unsigned p = 0; p < planes; ++p) {
      const unsigned n = d.weight_bits - (is_anchor ? 1 : 0);
      // The missing top bit of an anchor counts as 0, so its value is still expanded at the full
      // width.
      w[t * planes + p] = weight(bits.at(pos, n), d.weight_bits);
      pos += n;
    }
  }
  // Names the channel that uses plane 1. Mode 17 stores no selector because it is always alpha,
  // and 4 matches no channel when there is a single plane.
  const unsigned selected = m == 17 ? 1 : dual ? bits.at(static_cast<unsigned>(d.compsel_at), 2) : 4;
  for (unsigned t = 0; t < 16; ++t) {
    const std::uint32_t* e = value.data() + subset[t] * channels * 2;
    std::uint8_t* out = rgba + t * 4;
    auto plane_weight = [&](unsigned channel) { return w[t * planes + ((dual && channel == selected) ? 1 : 0)]; };
    if (d.kind == Kind::La) {
      const std::uint8_t l = lerp(e[0], e[1], w[t * planes]);
      out[0] = out[1] = out[2] = l;
      // Alpha is channel 1 in this kind. With a single plane it uses the same weight as the
      // luminance.
      out[3] = lerp(e[2], e[3], plane_weight(1));
    } else {
      for (unsigned c = 0; c < channels; ++c) out[c] = lerp(e[2 * c], e[2 * c + 1], plane_weight(c));
      if (channels == 3) out[3] = 255;
    }
  }
  return true;
}

}  // namespace vornet::texture::uastc
