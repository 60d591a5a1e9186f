#include "vornet-pdf/bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace vornet_pdf {

Bytes::Bytes(std::span<const std::uint8_t> bytes) : Bytes(uninitialised(bytes.size())) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

Bytes& Bytes::operator=(const Bytes& other) {
  if (this != &other) *this = Bytes(other.view());
  return *this;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  data_ = std::move(other.data_);
  size_ = other.size_;
  other.size_ = 0;
  return *this;
}

Bytes Bytes::uninitialised(std::size_t size) {
  Bytes out;
  // new[] without an initialiser leaves the bytes as they are.
  if (size > 0) out.data_.reset(new std::uint8_t[size]);
  out.size_ = size;
  return out;
}

namespace {

// The size of a huge page on the machines the viewer runs on. Mappings are
// laid on its boundaries and rounded up to it, so that every part of one can
// be backed by a huge page.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void detail::ReleaseBytes::operator()(std::uint8_t* bytes) const noexcept {
  if (mapped != 0) {
    ::munmap(bytes, mapped);
  } else {
    delete[] bytes;
  }
}

Bytes Bytes::mapped(std::size_t size) {
  Bytes out;
  if (size == 0) return out;
  if (size > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  const std::size_t length = round_up(size);
  // One huge page more than needed, so that a boundary lies within the first;
  // the ends outside the aligned stretch are given back at once.
  const std::size_t reserved = length + kHugePage;
  void* at = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(at, aligned - start);
  if (const std::size_t tail = reserved - (aligned - start) - length; tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  }
  // Advice only: without transparent huge pages the mapping is used as it is.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  out.data_ = std::unique_ptr<std::uint8_t[], Release>(reinterpret_cast<std::uint8_t*>(aligned), Release{length});
  out.size_ = size;
  return out;
}

void Bytes::resize_uninitialised(std::size_t size) {
  if (size == size_) return;
  const std::size_t mapped = data_.get_deleter().mapped;
  if (mapped == 0 || size == 0) {
    Bytes grown = mapped != 0 ? Bytes::mapped(size) : Bytes::uninitialised(size);
    if (const std::size_t kept = std::min(size, size_); kept > 0) std::memcpy(grown.data(), data(), kept);
    *this = std::move(grown);
    return;
  }
  if (size > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  const std::size_t length = round_up(size);
  if (length != mapped) {
    // The pages move with their mapping: nothing is copied, however large.
    void* moved = ::mremap(data_.get(), mapped, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    (void)data_.release();
    data_ = std::unique_ptr<std::uint8_t[], Release>(static_cast<std::uint8_t*>(moved), Release{length});
    ::madvise(moved, length, MADV_HUGEPAGE);
  }
  size_ = size;
}

bool operator==(const Bytes& a, const Bytes& b) noexcept { return std::ranges::equal(a.view(), b.view()); }

}  // namespace vornet_pdf
