/*
 * Packs a byte buffer into a block made of a short header, control words, literals and back
 * references. For a compressed block, encode runs parse to cut the input into items, and assemble
 * then lays those items out behind control words and writes the header. A stored block skips both
 * and copies the input behind a header of the same shape. BlockOptions can override header fields
 * or append bytes, which lets a caller build blocks whose header disagrees with their content.
 */
#include "kit/qlz_encoder.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kit::qlz {

namespace {

// The limits follow from the widest forms in reference_bytes: Long3 and Long4 both leave 17 bits
// for the offset (2^17 - 1 = 131071), and Long4 keeps length - 3 in eight bits (255 + 3 = 258).
constexpr std::uint32_t kMaxOffset = 131'071;
constexpr std::uint32_t kMaxLength = 258;

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// The tests run from the fewest bytes to the most, so their order matters. Length 3 at offset 40
// takes one byte; at offset 500 it takes Mid2, and at 5000 Short2. Offset 0, lengths under 3 and
// values past the limits have no form.
std::optional<Form> smallest_form(std::uint32_t offset, std::uint32_t length) {
  if (offset == 0 || offset > kMaxOffset || length < 3 || length > kMaxLength) return std::nullopt;
  if (length == 3 && offset < 64) return Form::Short1;
  if (length <= 18 && offset < 1024) return Form::Mid2;
  if (length == 3 && offset < 16384) return Form::Short2;
  if (length <= 33) return Form::Long3;
  return Form::Long4;
}

// The low two bits tell the forms apart. Long3 and Long4 share the value 3, but Long3 keeps length
// - 2, at least 1, in bits 2 to 6, where Long4 has zeros. Offset 5 with length 4 as Mid2 gives 320
// | 4 | 2 = 326, written as 46 01 in hex. Ranges are not checked here, so the form must suit the
// values.
std::vector<std::uint8_t> reference_bytes(std::uint32_t offset, std::uint32_t length, Form form) {
  std::vector<std::uint8_t> out;
  switch (form) {
    case Form::Short1: put_le(out, offset << 2, 1); break;
    case Form::Short2: put_le(out, (offset << 2) | 1, 2); break;
    case Form::Mid2: put_le(out, (offset << 6) | ((length - 3) << 2) | 2, 2); break;
    case Form::Long3: put_le(out, (offset << 7) | ((length - 2) << 2) | 3, 3); break;
    case Form::Long4: put_le(out, (offset << 15) | ((length - 3) << 7) | 3, 4); break;
  }
  return out;
}

std::vector<Item> parse(std::span<const std::uint8_t> data) {
  std::vector<Item> items;
  // The table grows with the input so that small blocks stay cheap to encode.
  std::size_t bits = 10;
  while (bits < 18 && (std::size_t{1} << bits) < data.size()) ++bits;
  // Between 10 and 18 bits: 3000 input bytes give 12, a table of 4096 slots. A slot of -1 means no
  // position has been seen yet.
  const std::size_t kBits = bits;
  std::vector<std::int64_t> table(std::size_t{1} << kBits, -1);
  // Reads three bytes, so callers first check that i + 3 is within the data. The shift keeps the
  // top kBits of the 32-bit product, which is exactly the table's index range.
  auto hash = [&](std::size_t i) {
    const std::uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
    return (v * 2654435761u) >> (32 - kBits);
  };
  // Since from is below at, bounding at + n bounds both reads. The source may run into the bytes
  // being matched, which is how a run can be longer than its offset.
  auto match_length = [&](std::size_t from, std::size_t at) {
    std::size_t n = 0;
    while (at + n < data.size() && n < kMaxLength && data[from + n] == data[at + n]) ++n;
    return n;
  };
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t best_len = 0, best_off = 0;
    if (i + 3 <= data.size()) {
      const auto h = hash(i);
      // The slot is read before it is overwritten, or the position would find itself. Different
      // bytes can share a slot, so match_length compares the real data.
      const std::int64_t cand = table[h];
      table[h] = static_cast<std::int64_t>(i);
      if (cand >= 0 && i - static_cast<std::size_t>(cand) <= kMaxOffset) {
        best_len = match_length(static_cast<std::size_t>(cand), i);
        best_off = i - static_cast<std::size_t>(cand);
      }
      // Runs: a match one byte back overlaps its own output.
      if (i >= 1) {
        const std::size_t run = match_length(i - 1, i);
        if (run > best_len) {
          best_len = run;
          best_off = 1;
        }
      }
    }
    if (best_len >= 3) {
      const auto len = static_cast<std::uint32_t>(best_len);
      const auto off = static_cast<std::uint32_t>(best_off);
      // Lengths here are 3 to 258 and offsets 1 to 131071, so smallest_form has a value to
      // dereference.
      items.push_back(Item{true, 0, off, len, *smallest_form(off, len)});
      // Positions inside the match are entered too, so later matches can start there; i itself
      // went in above.
      for (std::size_t k = i + 1; k < i + best_len && k + 3 <= data.size(); ++k) table[hash(k)] = static_cast<std::int64_t>(k);
      i += best_len;
    } else {
      items.push_back(Item{false, data[i], 0, 0, Form::Long4});
      ++i;
    }
  }
  return items;
}

std::vector<std::uint8_t> assemble(const std::vector<Item>& items, std::uint32_t decoded,
                                   const BlockOptions& options) {
  std::vector<std::uint8_t> payload;
  std::optional<std::size_t> word_at;  // position of the open control word
  std::uint32_t word = 0;
  int used = 0;
  bool first_word = true;
  // A control word's bits are known only after its items, so four bytes are reserved first and
  // patched here. Bits 0 to 30 mark references, and bit 31 is set as the end marker, except in the
  // first word when clear_sentinel asks for that.
  auto flush = [&] {
    if (!word_at) return;
    std::uint32_t v = word | 0x8000'0000u;
    if (options.clear_sentinel && first_word) v &= 0x7FFF'FFFFu;
    first_word = false;
    for (std::size_t k = 0; k < 4; ++k) payload[*word_at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    word_at.reset();
  };
  for (const auto& item : items) {
    if (!word_at || used == 31) {
      flush();
      word_at = payload.size();
      payload.insert(payload.end(), 4, 0);
      word = 0;
      used = 0;
    }
    if (item.reference) {
      word |= 1u << used;
      const auto bytes = reference_bytes(item.offset, item.length, item.form);
      payload.insert(payload.end(), bytes.begin(), bytes.end());
    } else {
      payload.push_back(item.literal);
    }
    ++used;
  }
  flush();
  payload.insert(payload.end(), options.trailing.begin(), options.trailing.end());

  // The short header has one byte per size, so a 252-byte payload still fits (255 in all) and 253
  // needs the wide one. Overridden flags do not change the field widths chosen here.
  const bool wide = options.wide_header || payload.size() + 3 > 255 || decoded > 255;
  const std::size_t head = wide ? 9 : 3;
  std::uint8_t flags = static_cast<std::uint8_t>(0x4D | (wide ? 2 : 0));
  if (options.flags) flags = *options.flags;
  const auto stored = options.stored_size.value_or(static_cast<std::uint32_t>(payload.size() + head));
  const auto size = options.decoded_size.value_or(decoded);
  std::vector<std::uint8_t> out;
  out.push_back(flags);
  put_le(out, stored, wide ? 4 : 1);
  put_le(out, size, wide ? 4 : 1);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> data, const BlockOptions& options) {
  if (!options.stored) return assemble(parse(data), static_cast<std::uint32_t>(data.size()), options);
  const bool wide = options.wide_header || data.size() + 3 > 255;
  const std::size_t head = wide ? 9 : 3;
  // Bit 0 is clear for a stored block and set in assemble's 0x4D; bit 1 marks the wide header in
  // both.
  std::uint8_t flags = static_cast<std::uint8_t>(0x4C | (wide ? 2 : 0));
  if (options.flags) flags = *options.flags;
  std::vector<std::uint8_t> out;
  out.push_back(flags);
  put_le(out, options.stored_size.value_or(static_cast<std::uint32_t>(data.size() + head + options.trailing.size())),
         wide ? 4 : 1);
  put_le(out, options.decoded_size.value_or(static_cast<std::uint32_t>(data.size())), wide ? 4 : 1);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), options.trailing.begin(), options.trailing.end());
  return out;
}

}  // namespace kit::qlz
