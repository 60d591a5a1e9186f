#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common.hpp"
#include "vornet-qlz/qlz.hpp"

namespace vornet::qlz {

using namespace detail;

namespace {

std::uint32_t le(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::expected<Header, Error> header(Bytes block, std::uint64_t expected_stored, std::uint64_t ceiling) {
  if (block.empty()) return std::unexpected(truncated());
  const std::uint8_t flags = block[0];
  if ((flags & 0xFC) != 0x4C)
    return std::unexpected(Error{ErrorKind::Unsupported, "unsupported QuickLZ flags: need level 3, no streaming"});
  const bool wide = (flags & 2) != 0;
  const std::size_t length = wide ? 9 : 3;
  if (block.size() < length) return std::unexpected(truncated());
  const std::uint64_t stored = wide ? le(block.data() + 1, 4) : block[1];
  const std::uint64_t decoded = wide ? le(block.data() + 5, 4) : block[2];
  if (decoded > ceiling)
    return std::unexpected(Error{ErrorKind::ResourceLimit, "QuickLZ decoded resource limit exceeded"});
  if (stored != expected_stored || expected_stored < length || decoded == 0)
    return std::unexpected(malformed("QuickLZ stored/decoded length mismatch"));
  return Header{decoded, flags, length, block.subspan(length)};
}

std::expected<std::uint64_t, Error> decoded_size(Bytes block, std::uint64_t expected_stored,
                                                 std::uint64_t ceiling) {
  auto h = header(block, expected_stored, ceiling);
  if (!h) return std::unexpected(h.error());
  return h->decoded_size;
}

namespace detail {

// The items of a compressed block, decoded into `out` (already `size` bytes)
// through a raw pointer; `produced` is the output so far. Built twice, with
// and without cancellation checks, so the unchecked loop carries no test of
// its own.
template <bool kChecked>
std::expected<void, std::optional<Error>> decode_items(Bytes payload, std::size_t size, std::vector<std::uint8_t>& out,
                                                       const Check& check) {
  auto fail = [](Error e) { return std::unexpected(std::optional<Error>(std::move(e))); };
  auto stop = []() { return std::unexpected(std::optional<Error>()); };
  auto poll = [&]() { return !kChecked || check(); };

  std::uint8_t* dst = out.data();
  std::size_t produced = 0;
  const std::uint8_t* src = payload.data();
  const std::size_t avail = payload.size();
  std::size_t pos = 0;
  std::uint32_t cword = 1;
  std::size_t next_check = 0;
  auto shrink = [&] { out.resize(produced); };

  while (produced < size) {
    if (kChecked && produced >= next_check) {
      if (!poll()) {
        shrink();
        return stop();
      }
      next_check = produced + kCheckEvery;
    }
    {
      // The fast loop stays short of the next check, so checks fall where
      // the careful loop alone would put them.
      constexpr std::size_t kRun = 31;
      const std::size_t limit = !kChecked ? size : next_check > produced + kRun ? next_check - kRun : 0;
      Cursor c{pos, produced, cword};
      decode_fast<false>(src, avail, dst, size, limit, 0, c);
      pos = c.pos;
      produced = c.produced;
      cword = c.cword;
    }
    if (cword == 1) {
      if (avail - pos < 4) {
        shrink();
        return fail(truncated());
      }
      std::memcpy(&cword, src + pos, 4);
      cword = le32(cword);
      pos += 4;
      if ((cword & kSentinel) == 0) {
        shrink();
        return fail(malformed("invalid QuickLZ control sentinel"));
      }
    }
    if ((cword & 1) == 0) {
      if (pos >= avail) {
        shrink();
        return fail(truncated());
      }
      // A run of literals is copied at once: as many as the control word has
      // clear bits before its next set bit, bounded by input, output and the
      // next check.
      std::size_t run = static_cast<std::size_t>(std::countr_zero(cword));
      run = std::min({run, avail - pos, size - produced});
      if constexpr (kChecked) run = std::min(run, std::max<std::size_t>(1, next_check - std::min(next_check, produced)));
      if (run <= 16 && avail - pos >= 16 && size - produced >= 16) {
        // A fixed-size copy is cheaper; the bytes past the run are rewritten later.
        std::memcpy(dst + produced, src + pos, 16);
      } else {
        std::memcpy(dst + produced, src + pos, run);
      }
      produced += run;
      pos += run;
      cword >>= run;
      continue;
    }
    if (pos >= avail) {
      shrink();
      return fail(malformed("truncated QuickLZ reference"));
    }
    Item ref;
    if (avail - pos >= 4) {
      std::uint32_t v;
      std::memcpy(&v, src + pos, 4);
      ref = item(le32(v));
    } else {
      const std::size_t n = reference_bytes(src[pos]);
      if (avail - pos < n) {
        shrink();
        return fail(truncated());
      }
      ref = item(le(src + pos, n));
    }
    pos += ref.bytes;
    if (ref.offset == 0 || ref.offset > produced || ref.length > size - produced) {
      shrink();
      return fail(bad_reference());
    }
    std::uint8_t* to = dst + produced;
    const std::uint8_t* from = to - ref.offset;
    if (ref.offset >= 16 && size - produced >= ((ref.length + 15u) & ~15u)) {
      // Sixteen bytes at a time: with the source at least sixteen back, every
      // block reads only bytes already written; bytes past the match are
      // rewritten later.
      for (std::uint32_t i = 0; i < ref.length; i += 16) std::memcpy(to + i, from + i, 16);
    } else if (ref.offset >= ref.length) {
      std::memcpy(to, from, ref.length);
    } else {
      for (std::uint32_t i = 0; i < ref.length; ++i) to[i] = from[i];
    }
    produced += ref.length;
    cword >>= 1;
  }
  if (avail - pos >= 4) return fail(malformed("unconsumed QuickLZ data"));
  if (!poll()) return stop();
  return {};
}

std::expected<void, std::optional<Error>> decode_core(Bytes block, std::uint64_t ceiling,
                                                      std::vector<std::uint8_t>& out, const Check* check) {
  auto fail = [](Error e) { return std::unexpected(std::optional<Error>(std::move(e))); };
  auto stop = []() { return std::unexpected(std::optional<Error>()); };
  auto poll = [&]() { return !check || (*check)(); };

  if (!poll()) return stop();
  auto h = header(block, block.size(), ceiling);
  if (!h) return fail(h.error());
  const std::size_t size = static_cast<std::size_t>(h->decoded_size);
  // A buffer kept from an earlier block is reused as it stands: every byte
  // up to `size` is written by the decoder, so only growth needs filling.
  if (out.capacity() < size) out.clear();
  try {
    if (out.capacity() < size) out.reserve(size);
  } catch (const std::exception& e) {
    return fail(allocation_error(e.what()));
  }
  const Bytes payload = h->payload;

  if ((h->flags & 1) == 0) {
    out.clear();
    if (payload.size() != size) return fail(malformed("QuickLZ raw length mismatch"));
    for (std::size_t at = 0; at < size; at += kCheckEvery) {
      if (!poll()) return stop();
      const std::size_t n = std::min(kCheckEvery, size - at);
      out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                 payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    if (!poll()) return stop();
    return {};
  }

  out.resize(size);
  if (check != nullptr) return decode_items<true>(payload, size, out, *check);
  return decode_items<false>(payload, size, out, Check());
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, Error> decode(Bytes block, std::uint64_t ceiling) {
  std::vector<std::uint8_t> out;
  auto r = decode_core(block, ceiling, out, nullptr);
  if (!r) return std::unexpected(std::move(*r.error()));
  return out;
}

std::expected<void, Error> decode_into(Bytes block, std::uint64_t ceiling, std::vector<std::uint8_t>& out) {
  auto r = decode_core(block, ceiling, out, nullptr);
  if (!r) return std::unexpected(std::move(*r.error()));
  return {};
}

}  // namespace vornet::qlz
