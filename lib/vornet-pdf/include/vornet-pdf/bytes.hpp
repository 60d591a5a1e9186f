#pragma once
// A byte buffer that is not cleared when it is made. Tiles and documents are
// overwritten as soon as they arrive, so clearing them first (as a
// std::vector must) only costs a pass over every byte.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace vornet_pdf {

class Bytes {
 public:
  Bytes() = default;
  Bytes(std::initializer_list<std::uint8_t> bytes) : Bytes(std::span<const std::uint8_t>(bytes.begin(), bytes.size())) {}
  // Implicit, so that a std::vector can stand wherever Bytes are expected.
  Bytes(const std::vector<std::uint8_t>& bytes) : Bytes(std::span<const std::uint8_t>(bytes)) {}  // NOLINT
  explicit Bytes(std::span<const std::uint8_t> bytes);
  Bytes(const Bytes& other) : Bytes(other.view()) {}
  Bytes& operator=(const Bytes& other);
  Bytes(Bytes&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes() = default;

  // `size` bytes of unspecified value; throws std::bad_alloc like new.
  static Bytes uninitialised(std::size_t size);

  [[nodiscard]] std::uint8_t* data() noexcept { return data_.get(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_.get(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  [[nodiscard]] std::uint8_t* begin() noexcept { return data(); }
  [[nodiscard]] std::uint8_t* end() noexcept { return data() + size_; }
  [[nodiscard]] const std::uint8_t* begin() const noexcept { return data(); }
  [[nodiscard]] const std::uint8_t* end() const noexcept { return data() + size_; }
  [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {data(), size_}; }
  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return {data(), size_}; }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

}  // namespace vornet_pdf
