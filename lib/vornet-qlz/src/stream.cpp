// The streaming decoder: input pulled item by item, output pushed in 64 KiB
// windows from a 128 KiB history ring, so neither side is ever held whole.
#include <algorithm>
#include <array>
#include <vector>

#include "common.hpp"
#include "vornet-qlz/qlz.hpp"

namespace vornet::qlz::detail {

namespace {

// The history ring; every pushed byte is counted and each completed half is
// passed to the sink.
class Output {
 public:
  Output(std::vector<std::uint8_t>& ring, const Write& write) : ring_(ring), write_(write) {}

  [[nodiscard]] std::uint64_t count() const { return count_; }
  [[nodiscard]] std::uint8_t back(std::uint32_t offset) const {
    return ring_[static_cast<std::size_t>((count_ - offset) % kHistory)];
  }

  bool push(std::uint8_t byte) {
    ring_[static_cast<std::size_t>(count_ % kHistory)] = byte;
    ++count_;
    if (count_ % kWindow == 0) {
      const auto start = static_cast<std::size_t>((count_ - kWindow) % kHistory);
      return write_(Bytes(ring_.data() + start, kWindow));
    }
    return true;
  }

  // The last partial window, if any.
  bool write_window() {
    const auto rest = static_cast<std::size_t>(count_ % kWindow);
    if (rest == 0) return true;
    const auto start = static_cast<std::size_t>((count_ - rest) % kHistory);
    return write_(Bytes(ring_.data() + start, rest));
  }

 private:
  std::vector<std::uint8_t>& ring_;
  const Write& write_;
  std::uint64_t count_ = 0;
};

std::uint32_t le(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::expected<std::uint64_t, std::optional<Error>> stream_core(std::uint64_t input_length, std::uint64_t ceiling,
                                                               const Read& read, const Write& write,
                                                               const Check& check) {
  auto fail = [](Error e) { return std::unexpected(std::optional<Error>(std::move(e))); };
  auto stop = []() { return std::unexpected(std::optional<Error>()); };
  const Error short_input = malformed("truncated QuickLZ input");

  if (!check()) return stop();
  if (input_length == 0) return fail(short_input);
  std::array<std::uint8_t, 9> head{};
  if (!read(std::span<std::uint8_t>(head.data(), 1))) return stop();
  const bool wide = (head[0] & 2) != 0;
  const std::size_t head_length = wide ? 9 : 3;
  if (input_length < head_length) return fail(short_input);
  if (!read(std::span<std::uint8_t>(head.data() + 1, head_length - 1))) return stop();
  auto h = header(Bytes(head.data(), head_length), input_length, ceiling);
  if (!h) return fail(h.error());
  const std::uint64_t size = h->decoded_size;
  std::uint64_t remaining = input_length - head_length;

  if ((h->flags & 1) == 0) {
    if (remaining != size) return fail(malformed("QuickLZ raw length mismatch"));
    std::vector<std::uint8_t> scratch;
    try {
      scratch.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCheckEvery)));
    } catch (const std::exception& e) {
      return fail(allocation_error(e.what()));
    }
    for (std::uint64_t at = 0; at < size; at += kCheckEvery) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCheckEvery, size - at));
      if (!check()) return stop();
      if (!read(std::span<std::uint8_t>(scratch.data(), n))) return stop();
      if (!write(Bytes(scratch.data(), n))) return stop();
    }
    if (!check()) return stop();
    return size;
  }

  std::vector<std::uint8_t> ring;
  try {
    ring.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHistory)));
  } catch (const std::exception& e) {
    return fail(allocation_error(e.what()));
  }
  Output out(ring, write);
  std::uint32_t cword = 1;
  std::uint64_t next_check = 0;
  std::array<std::uint8_t, 4> item{};
  auto take = [&](std::size_t n) -> std::optional<bool> {  // nullopt: too short; false: stopped
    if (remaining < n) return std::nullopt;
    remaining -= n;
    return read(std::span<std::uint8_t>(item.data(), n));
  };

  while (out.count() < size) {
    if (out.count() >= next_check) {
      if (!check()) return stop();
      next_check = out.count() + kCheckEvery;
    }
    if (cword == 1) {
      auto got = take(4);
      if (!got) return fail(short_input);
      if (!*got) return stop();
      cword = le(item.data(), 4);
      if ((cword & kSentinel) == 0) return fail(malformed("invalid QuickLZ control sentinel"));
    }
    if ((cword & 1) == 0) {
      auto got = take(1);
      if (!got) return fail(short_input);
      if (!*got) return stop();
      if (!out.push(item[0])) return stop();
    } else {
      auto got = take(1);
      if (!got) return fail(short_input);
      if (!*got) return stop();
      const std::size_t n = reference_bytes(item[0]);
      if (n > 1) {
        if (remaining < n - 1) return fail(short_input);
        remaining -= n - 1;
        if (!read(std::span<std::uint8_t>(item.data() + 1, n - 1))) return stop();
      }
      const Reference ref = reference(le(item.data(), n));
      if (ref.offset == 0 || ref.offset > out.count() || ref.offset > ring.size() ||
          ref.length > size - out.count())
        return fail(bad_reference());
      for (std::uint32_t i = 0; i < ref.length; ++i)
        if (!out.push(out.back(ref.offset))) return stop();
    }
    cword >>= 1;
  }
  if (remaining > 3) return fail(malformed("unconsumed QuickLZ data"));
  if (remaining > 0 && !read(std::span<std::uint8_t>(item.data(), static_cast<std::size_t>(remaining))))
    return stop();
  if (!out.write_window()) return stop();
  if (!check()) return stop();
  return size;
}

}  // namespace vornet::qlz::detail
