#pragma once
// A byte buffer that is not cleared when it is made. Tiles and documents are
// overwritten as soon as they arrive, so clearing them first (as a
// std::vector must) only costs a pass over every byte.
//
// A buffer of many megabytes that lives long (a received document) can have
// a mapping of its own instead of heap storage: its memory is then taken page
// by page as bytes land in it, in huge pages where the system offers them, so
// filling it costs a few faults instead of one per 4 KiB, and it grows in
// place without copying what it already holds.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace vornet_pdf {

namespace detail {
// Frees heap storage with delete[], or unmaps `mapped` bytes.
struct ReleaseBytes {
  std::size_t mapped = 0;
  void operator()(std::uint8_t* bytes) const noexcept;
};
}  // namespace detail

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
  // The same in a mapping of its own (see above); throws std::bad_alloc when
  // the system has no room for the mapping.
  static Bytes mapped(std::size_t size);
  // Storage for a large buffer that lives long (a document): heap storage
  // below kMapFrom bytes, where one huge page costs more to clear than the few
  // small pages it would replace, and a mapping of its own from there on.
  static constexpr std::size_t kMapFrom = std::size_t{256} << 10;
  static Bytes long_lived(std::size_t size) { return size < kMapFrom ? uninitialised(size) : mapped(size); }
  // Grows or shrinks to `size`, keeping the first min(size, this->size())
  // bytes; added bytes are of unspecified value. A mapped buffer changes its
  // mapping, moving no bytes; a heap buffer is copied into new storage.
  void resize_uninitialised(std::size_t size);
  [[nodiscard]] bool is_mapped() const noexcept { return data_.get_deleter().mapped != 0; }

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
  using Release = detail::ReleaseBytes;
  std::unique_ptr<std::uint8_t[], Release> data_;
  std::size_t size_ = 0;
};

}  // namespace vornet_pdf
