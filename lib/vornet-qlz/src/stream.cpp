// The streaming decoder: input pulled in runs, output pushed in 64 KiB
// windows from a buffer that keeps a 128 KiB history, so neither side is
// ever held whole.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "common.hpp"
#include "vornet-qlz/qlz.hpp"

namespace vornet::qlz::detail {

namespace {

// The output history: the last `history` bytes and the window being filled,
// side by side in one buffer, so a reference is a plain copy from behind the
// write position. Each completed window is passed to the sink; once the room
// for another window runs out, the history is moved to the buffer's front.
class Output {
 public:
  // Spare room past a window for the fast loop's fixed-size copies.
  static constexpr std::size_t kSpare = 128;

  Output(std::vector<std::uint8_t>& buffer, std::size_t history, const Write& write)
      : buffer_(buffer), history_(history), write_(write) {}

  [[nodiscard]] std::uint64_t count() const { return base_ + fill_; }
  [[nodiscard]] std::uint8_t* data() { return buffer_.data(); }
  [[nodiscard]] std::size_t fill() const { return fill_; }
  [[nodiscard]] std::size_t window_end() const { return start_ + kWindow; }
  // Buffer position of output byte `at` (not before the buffer's first byte).
  [[nodiscard]] std::size_t position(std::uint64_t at) const { return static_cast<std::size_t>(at - base_); }

  // Appends `length` bytes copied from `offset` bytes back (checked by the
  // caller: within the history and the output so far), as byte-wise copying
  // would, so a reference shorter than its length repeats its pattern.
  bool copy(std::uint32_t offset, std::uint32_t length) {
    while (length > 0) {
      const std::size_t run = std::min<std::size_t>(length, window_end() - fill_);
      std::uint8_t* to = buffer_.data() + fill_;
      const std::uint8_t* from = to - offset;
      if (offset >= run) {
        std::memcpy(to, from, run);
      } else {
        for (std::size_t i = 0; i < run; ++i) to[i] = from[i];
      }
      fill_ += run;
      length -= static_cast<std::uint32_t>(run);
      if (!settle()) return false;
    }
    return true;
  }

  // Appends literal bytes, split at window ends.
  bool append(const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
      const std::size_t run = std::min<std::size_t>(length, window_end() - fill_);
      std::memcpy(buffer_.data() + fill_, bytes, run);
      fill_ += run;
      bytes += run;
      length -= run;
      if (!settle()) return false;
    }
    return true;
  }

  // After the fast loop moved the write position (perhaps a little past the
  // window's end): passes on a completed window.
  bool advance_to(std::size_t fill) {
    fill_ = fill;
    return settle();
  }

  // The last partial window, if any.
  bool write_window() {
    if (fill_ == start_) return true;
    return write_(Bytes(buffer_.data() + start_, fill_ - start_));
  }

 private:
  bool settle() {
    if (fill_ < window_end()) return true;
    if (!write_(Bytes(buffer_.data() + start_, kWindow))) return false;
    start_ += kWindow;
    if (start_ + kWindow + kSpare > buffer_.size() && fill_ > history_) {
      // The window's bytes past its end (a few) lie within the history kept.
      const std::size_t shift = fill_ - history_;
      std::memmove(buffer_.data(), buffer_.data() + shift, history_);
      base_ += shift;
      fill_ -= shift;
      start_ -= shift;
    }
    return true;
  }

  std::vector<std::uint8_t>& buffer_;
  std::size_t history_;
  const Write& write_;
  std::uint64_t base_ = 0;  // output bytes before the buffer's first byte
  std::size_t fill_ = 0;    // the write position
  std::size_t start_ = 0;   // where the window being filled begins
};

// The compressed input, pulled from the source in runs of up to 4 KiB (never
// past the block's end, whose length is known) so that an item costs no call.
class Input {
 public:
  Input(const Read& read, std::uint64_t remaining) : read_(read), remaining_(remaining) {}

  // Bytes of the block not consumed yet, buffered or not.
  [[nodiscard]] std::uint64_t remaining() const { return remaining_; }

  // The next `n` (at most 4) bytes: nullopt when the block has fewer left,
  // false when the source stopped.
  std::optional<bool> take(std::size_t n, std::uint8_t* out) {
    if (remaining_ < n) return std::nullopt;
    if (end_ - at_ < n && !refill()) return false;
    std::memcpy(out, buffer_.data() + at_, n);
    at_ += n;
    remaining_ -= n;
    return true;
  }

  // Up to `n` of the next bytes as they lie in the buffer (refilled when it
  // is empty), at least one unless the block has none left (nullopt) or the
  // source stopped (false); consumed by `skip`.
  std::optional<bool> peek_some(std::size_t n, std::span<const std::uint8_t>& out) {
    if (remaining_ == 0) return std::nullopt;
    if (end_ == at_ && !refill()) return false;
    out = std::span<const std::uint8_t>(buffer_.data() + at_, std::min(n, end_ - at_));
    return true;
  }

  // The next four bytes when the buffer holds them, else null.
  [[nodiscard]] const std::uint8_t* peek4() const {
    return end_ - at_ >= 4 ? buffer_.data() + at_ : nullptr;
  }

  void skip(std::size_t n) {
    at_ += n;
    remaining_ -= n;
  }

  // Refills the buffer first when it holds fewer than `want` bytes and the
  // block has more; false when the source stopped.
  bool ensure(std::size_t want) {
    if (end_ - at_ >= want || remaining_ == end_ - at_) return true;
    return refill();
  }
  [[nodiscard]] const std::uint8_t* buffer() const { return buffer_.data(); }
  [[nodiscard]] std::size_t position() const { return at_; }
  [[nodiscard]] std::size_t buffered_end() const { return end_; }

  // Reads what the source still holds of the block past the buffer.
  bool drain() {
    const std::uint64_t unread = remaining_ - (end_ - at_);
    for (std::uint64_t done = 0; done < unread;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), unread - done));
      if (!read_(std::span<std::uint8_t>(buffer_.data(), n))) return false;
      done += n;
    }
    at_ = end_ = 0;
    remaining_ = 0;
    return true;
  }

 private:
  bool refill() {
    const std::size_t kept = end_ - at_;
    std::memmove(buffer_.data(), buffer_.data() + at_, kept);
    const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - kept, remaining_ - kept));
    at_ = 0;
    end_ = kept;
    if (!read_(std::span<std::uint8_t>(buffer_.data() + kept, more))) return false;
    end_ += more;
    return true;
  }

  const Read& read_;
  std::uint64_t remaining_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t at_ = 0;
  std::size_t end_ = 0;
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

  const auto history = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHistory));
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(history + static_cast<std::size_t>(std::min<std::uint64_t>(size, kWindow)) + Output::kSpare);
  } catch (const std::exception& e) {
    return fail(allocation_error(e.what()));
  }
  Output out(buffer, history, write);
  Input in(read, remaining);
  std::uint32_t cword = 1;
  std::uint64_t next_check = 0;
  std::array<std::uint8_t, 4> bytes{};

  while (out.count() < size) {
    if (out.count() >= next_check) {
      if (!check()) return stop();
      next_check = out.count() + kCheckEvery;
    }
    {
      // Whole items at once while the input holds a control word's worth and
      // the output has room, stopping short of the window's end (a literal
      // run may pass it a little) and of the next check, where the item by
      // item steps below take over.
      constexpr std::size_t kRun = 31;
      if (!in.ensure(kInputSlack)) return stop();
      const std::size_t check_at = out.position(next_check);
      const std::size_t limit = std::min(out.window_end(), check_at > out.fill() + kRun ? check_at - kRun : 0);
      const std::size_t end = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), out.fill() + (size - out.count())));
      Cursor c{in.position(), out.fill(), cword};
      decode_fast<true>(in.buffer(), in.buffered_end(), out.data(), end, limit, history, c);
      in.skip(c.pos - in.position());
      cword = c.cword;
      if (!out.advance_to(c.produced)) return stop();
      if (out.count() >= size) break;
    }
    if (cword == 1) {
      auto got = in.take(4, bytes.data());
      if (!got) return fail(short_input);
      if (!*got) return stop();
      cword = le(bytes.data(), 4);
      if ((cword & kSentinel) == 0) return fail(malformed("invalid QuickLZ control sentinel"));
    }
    if ((cword & 1) == 0) {
      // A run of literals: as many as the control word marks in a row (the
      // sentinel bit ends it), as far as the buffered input and the output go.
      const auto marked = static_cast<std::size_t>(std::countr_zero(cword));
      std::span<const std::uint8_t> literals;
      auto got = in.peek_some(std::min<std::uint64_t>(marked, size - out.count()), literals);
      if (!got) return fail(short_input);
      if (!*got) return stop();
      if (!out.append(literals.data(), literals.size())) return stop();
      in.skip(literals.size());
      cword >>= literals.size();
      continue;
    }
    Reference ref;
    if (const std::uint8_t* at = in.peek4(); at != nullptr && in.remaining() >= 4) {
      const Item it = item(le(at, 4));
      in.skip(it.bytes);
      ref = {it.length, it.offset};
    } else {
      auto got = in.take(1, bytes.data());
      if (!got) return fail(short_input);
      if (!*got) return stop();
      const std::size_t n = reference_bytes(bytes[0]);
      if (n > 1) {
        auto rest = in.take(n - 1, bytes.data() + 1);
        if (!rest) return fail(short_input);
        if (!*rest) return stop();
      }
      ref = reference(le(bytes.data(), n));
    }
    if (ref.offset == 0 || ref.offset > out.count() || ref.offset > history || ref.length > size - out.count())
      return fail(bad_reference());
    if (!out.copy(ref.offset, ref.length)) return stop();
    cword >>= 1;
  }
  if (in.remaining() > 3) return fail(malformed("unconsumed QuickLZ data"));
  if (!in.drain()) return stop();
  if (!out.write_window()) return stop();
  if (!check()) return stop();
  return size;
}

}  // namespace vornet::qlz::detail
