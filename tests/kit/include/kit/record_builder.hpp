#pragma once
// Builds sequences of tagged records (2-byte tag, 4-byte little-endian length,
// payload) as the VFF "model.dat" stores them, nested to any depth.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kit {

class RecordBuilder {
 public:
  using Bytes = std::vector<unsigned char>;

  RecordBuilder& leaf(std::uint16_t tag, const Bytes& payload);
  RecordBuilder& node(std::uint16_t tag, const RecordBuilder& children);
  RecordBuilder& text(std::uint16_t tag, std::string_view text);
  // An unsigned integer in `width` little-endian bytes.
  RecordBuilder& uint(std::uint16_t tag, std::uint64_t value, std::size_t width);
  RecordBuilder& reals(std::uint16_t tag, std::initializer_list<double> values);
  // A header whose length claims `claimed` bytes while `payload` follows.
  RecordBuilder& lying(std::uint16_t tag, std::uint32_t claimed, const Bytes& payload);
  RecordBuilder& raw(const Bytes& bytes);

  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }

  static Bytes le(std::uint64_t value, std::size_t width);
  static Bytes f64(std::initializer_list<double> values);

 private:
  Bytes bytes_;
};

}  // namespace kit
