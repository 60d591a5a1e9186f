#include "vornet-pdf/bytes.hpp"

#include <algorithm>
#include <cstring>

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

bool operator==(const Bytes& a, const Bytes& b) noexcept { return std::ranges::equal(a.view(), b.view()); }

}  // namespace vornet_pdf
