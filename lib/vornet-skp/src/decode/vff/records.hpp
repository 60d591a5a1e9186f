#pragma once
// The tagged-record framing of "model.dat": 2-byte tag, 4-byte length, payload.
// Records and nodes are views into the bytes, which the caller keeps alive.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-skp/decoded/error.hpp"
#include "vornet-skp/error.hpp"

namespace vornet_skp::decode::vff {

namespace detail {
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
// Both hex digits of every byte value, so naming a tag is two table reads.
inline constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < 256; ++b) pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 15]};
  return pairs;
}();
// Tag values (little-endian) whose records hold further records.
inline constexpr std::uint16_t kContainers[] = {
    271,  500,  502,  503,  504,  505,  2000, 2500, 3000, 3500, 3502, 4500, 4501, 5000,
    5001, 5002, 5003, 5004, 5005, 5008, 5009, 5010, 5015, 5500, 6000, 6001, 6500, 13000,
    7500, 8000, 12500, 12501, 15000, 15001, 15500, 17000, 17001, 17004, 19000, 19500};
// One bit per tag value: the test runs for every record decoded.
inline constexpr auto kContainerBits = [] {
  std::array<std::uint64_t, 65'536 / 64> table{};
  for (std::uint16_t tag : kContainers) table[tag / 64] |= std::uint64_t{1} << (tag % 64);
  return table;
}();
inline bool container_tag(std::uint8_t first, std::uint8_t second) {
  const auto tag = static_cast<std::uint16_t>(first | (second << 8));
  return ((kContainerBits[tag / 64] >> (tag % 64)) & 1) != 0;
}
}  // namespace detail

class Tag {
 public:
  // Inline: every record read names its tag.
  static Tag from_bytes(std::uint8_t first, std::uint8_t second) {
    Tag tag;
    tag.raw_ = {first, second};
    tag.text_ = {detail::kHexPairs[first][0], detail::kHexPairs[first][1], detail::kHexPairs[second][0],
                 detail::kHexPairs[second][1]};
    return tag;
  }
  [[nodiscard]] std::string_view as_str() const { return {text_.data(), 4}; }
  [[nodiscard]] std::uint8_t first() const { return raw_[0]; }
  [[nodiscard]] std::uint8_t second() const { return raw_[1]; }
  bool operator==(const Tag&) const = default;

 private:
  std::array<char, 4> text_{};
  std::array<std::uint8_t, 2> raw_{};
};

std::string hex_upper(Bytes bytes);

// A decoded record. The child lists of one tree come from the memory resource
// given to `decode`; a copy of a node allocates from the default resource.
struct TlvNode {
  std::pmr::vector<TlvNode> children;
  Bytes payload;  // empty for containers
  std::uint64_t offset = 0;
  std::array<char, 4> tag{};
  [[nodiscard]] std::string_view tag_str() const { return {tag.data(), 4}; }
  // Whether the tag is `text` (four hex digits): one fixed-size compare.
  [[nodiscard]] bool is(const char (&text)[5]) const { return std::memcmp(tag.data(), text, 4) == 0; }
};

bool is_container(std::uint8_t first, std::uint8_t second);

}  // namespace vornet_skp::decode::vff

namespace vornet_skp::decode::vff::records {

// Memory for the child lists of record trees decoded one after another: small
// lists are cut from 64 KiB blocks and never freed singly; `reset` makes the
// blocks free for the next tree and keeps them, so a model's trees reuse the
// same few blocks. Larger lists come from the heap as usual.
class TreeArena final : public std::pmr::memory_resource {
 public:
  TreeArena() = default;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;
  ~TreeArena() override;
  void reset() {
    block_ = 0;
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 65'536;
  static constexpr std::size_t kLarge = kBlock / 4;
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  std::vector<std::byte*> blocks_;
  std::size_t block_ = 0;
  std::size_t used_ = 0;
};

struct Record {
  Bytes payload;
  std::uint64_t offset = 0;
  Tag tag;
};

class Records {
 public:
  Records(Bytes bytes, std::uint64_t base_offset) : rest_(bytes), offset_(base_offset) {}
  // End (nullopt), a record, or an error; exhausted after an error.
  decoded::Result<std::optional<Record>> next();

 private:
  Bytes rest_;
  std::uint64_t offset_;
  bool done_ = false;
};

struct Field {
  Tag tag;
  Bytes payload;
};

// The records of one sequence, read in place and ending silently at the first
// framing error (the records before it remain).
class Fields {
 public:
  explicit Fields(Bytes bytes) : bytes_(bytes) {}
  class Iterator {
   public:
    explicit Iterator(Bytes bytes) : records_(bytes, 0) { advance(); }
    Iterator() : records_({}, 0) {}
    const Field& operator*() const { return current_; }
    const Field* operator->() const { return &current_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    bool operator!=(const Iterator& other) const { return done_ != other.done_; }

   private:
    void advance() {
      auto r = records_.next();
      done_ = !r || !*r;
      if (!done_) current_ = Field{(*r)->tag, (*r)->payload};
    }
    Records records_;
    Field current_;
    bool done_ = true;
  };
  [[nodiscard]] Iterator begin() const { return Iterator(bytes_); }
  [[nodiscard]] Iterator end() const { return Iterator(); }

 private:
  Bytes bytes_;
};

inline Fields fields(Bytes bytes) { return Fields(bytes); }
std::optional<Bytes> first_field(Bytes bytes, std::string_view tag);

inline constexpr std::size_t kRootLimit = 1'000'000;
inline constexpr std::uint64_t kNodeBudget = 16'000'000;
inline constexpr std::uint32_t kMaxDepth = 64;

decoded::Result<std::vector<Record>> collect_roots(Bytes bytes, std::uint64_t base_offset);
decoded::Result<std::vector<Record>> model_roots(Bytes model);
decoded::Result<TlvNode> decode(const Record& record, std::uint64_t& budget, std::uint32_t depth,
                                std::pmr::memory_resource* memory = std::pmr::get_default_resource());

decoded::Error varint_overflow();
// A record integer: 0 to 8 little-endian bytes; longer payloads overflow.
// Inline: the collectors read one for nearly every field they keep.
inline decoded::Result<std::uint64_t> integer(Bytes payload) {
  if (payload.size() > 8) return std::unexpected(varint_overflow());
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) value |= static_cast<std::uint64_t>(payload[i]) << (8 * i);
  return value;
}
inline std::int64_t as_id(std::uint64_t v) { return static_cast<std::int64_t>(v); }

}  // namespace vornet_skp::decode::vff::records
