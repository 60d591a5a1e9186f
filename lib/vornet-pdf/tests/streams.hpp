#pragma once
// In-memory streams for driving the protocol and the serve loop in tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vornet-pdf/io.hpp"

namespace vornet_pdf::testing {

// Hands out its bytes, at most `chunk` per read, so frames arrive in pieces.
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::vector<std::uint8_t> bytes, std::size_t chunk = 7) : bytes_(std::move(bytes)), chunk_(chunk) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), bytes_.size() - pos_, chunk_});
    if (n == 0) return std::size_t{0};
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  [[nodiscard]] std::size_t consumed() const { return pos_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Collects what is written, taking at most `chunk` bytes per write.
class MemoryWriter final : public ByteWriter {
 public:
  explicit MemoryWriter(std::vector<std::uint8_t>* out, std::size_t chunk = 1 << 20) : out_(out), chunk_(chunk) {}
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    std::size_t n = std::min(bytes.size(), chunk_);
    out_->insert(out_->end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  std::expected<void, IoError> flush() override {
    ++flushes;
    return {};
  }
  int flushes = 0;

 private:
  std::vector<std::uint8_t>* out_;
  std::size_t chunk_;
};

// Counts bytes without keeping them: for documents too large to copy.
class CountingWriter final : public ByteWriter {
 public:
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    return bytes.size();
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::uint64_t written = 0;
};

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
template <typename T>
void put_raw(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// A frame: the little-endian length of the payload, then the payload.
inline std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out;
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace vornet_pdf::testing
