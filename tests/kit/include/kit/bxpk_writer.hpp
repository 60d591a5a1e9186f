#pragma once
// Builds BXPK containers from the format rules: payload region, index records
// and trailer, with nested containers and switches to corrupt each field.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit::bxpk {

struct Member {
  std::string name;                    // raw bytes, need not be UTF-8
  std::vector<std::uint8_t> payload;
  std::size_t gap_before = 0;          // filler bytes before the payload
  std::array<std::uint8_t, 8> head{};  // reserved fields
  std::array<std::uint8_t, 40> tail{};
  // Corruptions of this record.
  std::optional<std::uint32_t> name_len;
  std::optional<std::uint64_t> length;
  std::optional<std::uint64_t> offset;
  bool cut_record = false;  // the record stops after the name (truncated fields)
};

struct Trailer {
  std::optional<std::uint32_t> member_count;
  std::optional<std::uint32_t> index_size;
  std::optional<std::uint32_t> version;
  std::optional<std::array<char, 4>> tag;
  std::vector<std::uint8_t> index_extra;  // bytes after the last record
};

class Writer {
 public:
  Writer& add(std::string name, std::vector<std::uint8_t> payload);
  Writer& add(Member member);
  Writer& add_nested(std::string name, const Writer& inner);
  // Bytes placed before the payload region (a prefix inside the container).
  Writer& lead(std::size_t n) {
    lead_ = n;
    return *this;
  }
  [[nodiscard]] std::vector<Member>& members() { return members_; }

  Trailer trailer;

  [[nodiscard]] std::vector<std::uint8_t> build() const;

 private:
  std::vector<Member> members_;
  std::size_t lead_ = 0;
};

std::vector<std::uint8_t> text(std::string_view s);

}  // namespace kit::bxpk
