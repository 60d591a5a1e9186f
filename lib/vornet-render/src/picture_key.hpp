#pragma once
// What a model frame's picture is made of, folded into one number: the draws
// the frame gathered (buffers, textures, placements, materials), its pass
// values (camera, sun, light), the presentation the host asked for and the
// state of the features that draw beside the model. Two frames with the same
// key draw the same picture, so the second need not be drawn at all: a
// window that repaints its interface (a hover, an animated button) leaves
// the model's picture as it is instead of paying for it again.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace vornet::render {

// FNV-1a over the bytes it is fed, 64 bits.
class PictureKey {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      value_ ^= p[i];
      value_ *= 0x100000001b3ull;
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
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace vornet::render
