#pragma once
// The tagged-record framing of "model.dat": 2-byte tag, 4-byte length, payload.
// Records and nodes are views into the bytes, which the caller keeps alive.
#include <array>
#include <cstddef>
#include <cstdint>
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

struct TlvNode {
  std::vector<TlvNode> children;
  Bytes payload;  // empty for containers
  std::uint64_t offset = 0;
  std::array<char, 4> tag{};
  [[nodiscard]] std::string_view tag_str() const { return {tag.data(), 4}; }
};

bool is_container(std::uint8_t first, std::uint8_t second);

}  // namespace vornet_skp::decode::vff

namespace vornet_skp::decode::vff::records {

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
decoded::Result<TlvNode> decode(const Record& record, std::uint64_t& budget, std::uint32_t depth);

// A record integer: 0 to 8 little-endian bytes; longer payloads overflow.
decoded::Result<std::uint64_t> integer(Bytes payload);
inline std::int64_t as_id(std::uint64_t v) { return static_cast<std::int64_t>(v); }
decoded::Error varint_overflow();

}  // namespace vornet_skp::decode::vff::records
