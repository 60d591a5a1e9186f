#pragma once
// What a model frame's picture is made of, folded into one number: the draws
// the frame gathered (buffers, textures, placements, materials), its pass
// values (camera, sun, light), the presentation the host asked for and the
// state of the features that draw beside the model. Two frames with the same
// key draw the same picture, so the second need not be drawn at all: a
// window that repaints its interface (a hover, an animated button) leaves
// the model's picture as it is instead of paying for it again.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace vornet::render {

// A 64-bit hash of the bytes it is fed, eight at a time: a frame feeds it
// every draw's buffers, textures, placements and material, hundreds of
// kilobytes for a model of many parts, each frame of an orbit.
class PictureKey {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; size >= 8; p += 8, size -= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      mix(word);
    }
    if (size > 0) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, size);
      mix(word ^ (static_cast<std::uint64_t>(size) << 56));
    }
  }
  // A value without padding whose bytes are all its own.
  template <typename T>
  void add(const T& v) {
    static_assert(std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>,
                  "only values whose bytes say all of them");
    bytes(&v, sizeof v);
  }
  template <typename T, std::size_t N>
  void add(const std::array<T, N>& v) {
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) bytes(v.data(), sizeof v);
    else
      for (const T& x : v) add(x);
  }
  void add(bool v) { add(static_cast<std::uint8_t>(v ? 1 : 0)); }
  void add(std::string_view text) {
    add(static_cast<std::uint64_t>(text.size()));
    bytes(text.data(), text.size());
  }
  template <typename T>
  void add_span(std::span<const T> values) {
    add(static_cast<std::uint64_t>(values.size()));
    for (const T& v : values) add(v);
  }
  [[nodiscard]] std::uint64_t value() const { return value_; }

 private:
  // The multiply carries a changed bit only upwards; the shift brings it
  // down again, so two changed top bits of different words do not cancel.
  void mix(std::uint64_t word) {
    value_ = (value_ ^ word) * 0x9e3779b97f4a7c15ull;
    value_ ^= value_ >> 29;
  }
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace vornet::render
