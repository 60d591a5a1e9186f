#pragma once
// Handle slots: index in the low 20 bits, generation above. A stale handle
// (freed slot, or reused with a newer generation) finds nothing.
#include <cstdint>
#include <optional>
#include <vector>

namespace vornet::gpu::detail {

inline constexpr std::uint32_t kIndexBits = 20;
inline constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;

template <typename T>
class Slots {
 public:
  template <typename H>
  H insert(T value) {
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back({});
    }
    Entry& e = entries_[index];
    e.generation = (e.generation + 1) & 0xfff;
    if (e.generation == 0) e.generation = 1;
    e.value = std::move(value);
    ++live_;
    return H{(e.generation << kIndexBits) | (index + 1)};
  }

  template <typename H>
  T* find(H handle) {
    if (!handle) return nullptr;
    std::uint32_t index = (handle.v & kIndexMask) - 1;
    std::uint32_t generation = handle.v >> kIndexBits;
    if (index >= entries_.size()) return nullptr;
    Entry& e = entries_[index];
    if (e.generation != generation || !e.value) return nullptr;
    return &*e.value;
  }

  template <typename H>
  std::optional<T> take(H handle) {
    T* found = find(handle);
    if (found == nullptr) return std::nullopt;
    std::uint32_t index = (handle.v & kIndexMask) - 1;
    std::optional<T> out = std::move(entries_[index].value);
    entries_[index].value.reset();
    free_.push_back(index);
    --live_;
    return out;
  }

  template <typename F>
  void for_each(F&& fn) {
    for (auto& e : entries_)
      if (e.value) fn(*e.value);
  }

  [[nodiscard]] std::uint64_t live() const { return live_; }

 private:
  struct Entry {
    std::uint32_t generation = 0;
    std::optional<T> value;
  };
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> free_;
  std::uint64_t live_ = 0;
};

}  // namespace vornet::gpu::detail
