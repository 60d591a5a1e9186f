#pragma once
// A JPEG decoder session over bytes in memory with a largest accepted width and
// height: the header is read first so callers can check sizes before allocating.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "vornet-image/png.hpp"  // DecoderFailure

namespace vornet::image {

class JpegReader {
 public:
  ~JpegReader();
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  // channels: 3 (RGB) or 4 (RGBA with alpha 255). An image wider than max_width
  // or taller than max_height fails like any other decoder error.
  static std::expected<std::unique_ptr<JpegReader>, DecoderFailure> open(std::span<const std::uint8_t> bytes,
                                                                          std::uint32_t max_width,
                                                                          std::uint32_t max_height, int channels);

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }

  // Decodes into `out` of exactly width x height x channels bytes.
  std::expected<void, DecoderFailure> read(std::span<std::uint8_t> out);

  struct State;

 private:
  JpegReader() = default;
  std::unique_ptr<State> state_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  int channels_ = 3;
};

}  // namespace vornet::image
