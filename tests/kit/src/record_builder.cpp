/*
 * Builds nested binary records, each a two-byte tag, a four-byte length and a payload, with
 * numbers little-endian. The typed methods encode a payload and pass it through leaf to lying,
 * which appends the record; returning the builder lets calls be chained.
 */
#include "kit/record_builder.hpp"

#include <cstring>

namespace kit {

// Low byte first: 0x1234 in width 2 gives 34 12. Width must not exceed 8, the size of the value.
RecordBuilder::Bytes RecordBuilder::le(std::uint64_t value, std::size_t width) {
  Bytes out;
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
  return out;
}

RecordBuilder::Bytes RecordBuilder::f64(std::initializer_list<double> values) {
  Bytes out;
  for (double v : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const Bytes one = le(bits, 8);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// The claimed length is written unchecked, so it may differ from the payload's size; leaf passes
// the true one.
RecordBuilder& RecordBuilder::lying(std::uint16_t tag, std::uint32_t claimed, const Bytes& payload) {
  const Bytes head = le(tag, 2);
  const Bytes length = le(claimed, 4);
  bytes_.insert(bytes_.end(), head.begin(), head.end());
  bytes_.insert(bytes_.end(), length.begin(), length.end());
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

RecordBuilder& RecordBuilder::leaf(std::uint16_t tag, const Bytes& payload) {
  return lying(tag, static_cast<std::uint32_t>(payload.size()), payload);
}

// The children's bytes are copied, so finish them first.
RecordBuilder& RecordBuilder::node(std::uint16_t tag, const RecordBuilder& children) {
  return leaf(tag, children.bytes());
}

RecordBuilder& RecordBuilder::text(std::uint16_t tag, std::string_view text) {
  return leaf(tag, Bytes(text.begin(), text.end()));
}

RecordBuilder& RecordBuilder::uint(std::uint16_t tag, std::uint64_t value, std::size_t width) {
  return leaf(tag, le(value, width));
}

RecordBuilder& RecordBuilder::reals(std::uint16_t tag, std::initializer_list<double> values) {
  return leaf(tag, f64(values));
}

RecordBuilder& RecordBuilder::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

}  // namespace kit
