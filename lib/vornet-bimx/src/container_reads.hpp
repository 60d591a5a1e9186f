#pragma once
// The reads with which the container walk learns its members' kinds: each
// member's first eight and last four bytes, neighbours sharing one bounded read.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vornet-bimx/container.hpp"

namespace vornet::bimx::container::detail {

// One record of a container's index.
struct Record {
  std::string name;
  std::array<std::uint8_t, 8> head{};
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::array<std::uint8_t, 40> tail{};
};

// The sniffed kind of a member from its head and tail bytes.
[[nodiscard]] MemberKind sniff(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);

// The first eight and last four bytes of every member, which tell its kind.
struct Ends {
  std::array<std::uint8_t, 8> head{};
  std::array<std::uint8_t, 4> last{};
  std::uint8_t head_size = 0;
  std::uint8_t last_size = 0;

  [[nodiscard]] MemberKind kind() const {
    return sniff(std::span<const std::uint8_t>(head.data(), head_size), std::span<const std::uint8_t>(last.data(), last_size));
  }
};

// The bytes of a container when it is in memory whole: read whole for itself,
// or lying inside a read of the container around it.
struct Whole {
  std::uint64_t start = 0;
  bool held = false;
  std::span<const std::uint8_t> view;
  source::Bytes owned;  // when it was read for itself
};

// Most bytes of reads one container's walk keeps for members wholly inside
// them (nested containers, and XML when the walk keeps XML) until their turn.
constexpr std::uint64_t kHeldBytes = 8'388'608;

// The reads that tell the members' kinds: the member ends sorted by offset and
// grouped so that neighbours within kEndsWindow share one bounded read. A read
// is made when the walk first needs one of its ends, and its bytes stay while a
// member wholly inside it that the walk wants still waits for its turn.
class EndReads {
 public:
  EndReads(source::ReadAt& src, std::uint64_t start, const std::vector<Record>& parsed, const Whole& whole,
           bool keep_xml);

  // Makes the reads that hold member i's ends, where not made yet.
  Status need(std::size_t i) {
    for (const std::size_t r : {head_[i], tail_[i]})
      if (r != kNone && !reads_[r].made)
        if (auto ok = make(r); !ok) return ok;
    return {};
  }

  [[nodiscard]] MemberKind kind(std::size_t i) const { return ends_[i].kind(); }

  // Member i's payload, when a read the walk kept holds it whole.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> payload(std::size_t i, std::uint64_t at,
                                                                     std::uint64_t length) const {
    if (!waits_[i]) return std::nullopt;
    const Read& r = reads_[head_[i]];
    return r.view.subspan(at - r.from, length);
  }

  // Member i had its turn: a read no member waits for any more is let go.
  void done(std::size_t i) {
    if (!waits_[i]) return;
    waits_[i] = 0;
    Read& r = reads_[head_[i]];
    if (--r.waiting == 0) release(r);
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  struct Want {
    std::uint64_t from, to;
    std::uint32_t member;
    bool head;
  };
  struct Read {
    std::uint64_t from = 0, to = 0;
    std::size_t first = 0, past = 0;  // its ends in wants_
    bool made = false;
    std::size_t waiting = 0;
    std::span<const std::uint8_t> view;
    source::Bytes owned;
  };

  Status make(std::size_t index);

  void release(Read& r) {
    held_ -= r.owned.size();
    r.view = {};
    spare(r.owned);
  }

  void spare(source::Bytes& buffer) {
    if (buffer.capacity() != 0) spare_.push_back(std::exchange(buffer, {}));
  }

  source::ReadAt& src_;
  const Whole& whole_;
  bool keep_xml_;
  std::vector<Ends> ends_;
  std::vector<Want> wants_;  // every member end, by offset
  std::vector<std::size_t> head_, tail_;  // the read holding each member's head and tail
  std::vector<std::uint8_t> waits_;       // whether a member waits for its payload in its head's read
  std::vector<Read> reads_;
  std::vector<source::Bytes> spare_;
  std::uint64_t held_ = 0;
};

}  // namespace vornet::bimx::container::detail
