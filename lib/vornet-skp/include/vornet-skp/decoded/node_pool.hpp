#pragma once
// Memory for the nodes of one decoded map. A model's geometry maps hold many
// small nodes that are made once while decoding and dropped together with the
// model, so each map cuts its nodes from a few blocks of its own instead of
// asking the heap for every node and giving each one back.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace vornet_skp::decoded {

// Serves one node size (the first asked for) from growing blocks and keeps
// freed nodes for reuse; any other size goes to the heap. Not thread-safe: it
// belongs to one map.
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool();
  void* allocate(std::size_t bytes);
  void deallocate(void* p, std::size_t bytes) noexcept;

 private:
  struct Free {
    Free* next;
  };
  static std::size_t rounded(std::size_t bytes) {
    return (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  }
  std::vector<void*> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t block_items_ = 8;  // doubles with each block, up to a limit
  std::size_t item_ = 0;
  Free* free_ = nullptr;
};

// The allocator of the decoded maps: a map and whatever takes its nodes by move
// or swap share its pool; a copy of a map gets a pool of its own. The pool is
// made on the first node, so an empty map costs nothing.
template <class T>
class NodeAllocator {
 public:
  static_assert(alignof(T) <= alignof(std::max_align_t));
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  NodeAllocator() noexcept = default;
  template <class U>
  NodeAllocator(const NodeAllocator<U>& other) noexcept : pool_(other.pool_) {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    if (!pool_) pool_ = std::make_shared<NodePool>();
    return static_cast<T*>(pool_->allocate(sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      ::operator delete(p);
      return;
    }
    pool_->deallocate(p, sizeof(T));
  }
  [[nodiscard]] NodeAllocator select_on_container_copy_construction() const { return {}; }
  template <class U>
  bool operator==(const NodeAllocator<U>& other) const noexcept {
    return pool_ == other.pool_;
  }

 private:
  template <class U>
  friend class NodeAllocator;
  std::shared_ptr<NodePool> pool_;
};

}  // namespace vornet_skp::decoded
