#pragma once
// The arithmetic with which scene preparation accounts for memory: the peak of
// the conversion, reserved before any batch is built, and the bytes a finished
// scene retains. Every sum is checked; an overflow is an error, never a wrap.
#include <cstdint>
#include <vector>

#include "vornet-view/scene/scene.hpp"

namespace vornet::view::memory {

// How many batches the mesh yields (material ranges, gaps, tail, in chunks).
Outcome<std::uint64_t> batch_count(const model::ModelMesh& mesh);
Outcome<std::uint64_t> appearance_bytes(const model::ModelAppearance& appearance);
Outcome<std::uint64_t> conversion_peak(const model::ModelGeometry& geometry);
Outcome<std::uint64_t> retained_bytes(const ModelScene& scene);
// One box per batch over all its placed vertices, in the scene frame.
Outcome<std::vector<model::Bounds>> query_bounds(const std::vector<SceneMesh>& batches, const CancelCheck& cancel);

// Checked unsigned arithmetic that remembers its first overflow.
class Checked {
 public:
  explicit Checked(std::uint64_t value = 0) : value_(value) {}
  Checked& add(std::uint64_t v) {
    ok_ = ok_ && !__builtin_add_overflow(value_, v, &value_);
    return *this;
  }
  Checked& add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    ok_ = ok_ && !__builtin_mul_overflow(a, b, &product);
    return add(product);
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::uint64_t value() const { return value_; }
  [[nodiscard]] Outcome<std::uint64_t> result() const {
    if (!ok_) return std::unexpected(std::string(kAllocationOverflow));
    return value_;
  }

 private:
  std::uint64_t value_;
  bool ok_ = true;
};

}  // namespace vornet::view::memory
