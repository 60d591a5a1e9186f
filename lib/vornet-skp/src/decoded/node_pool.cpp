#include "vornet-skp/decoded/node_pool.hpp"

#include <algorithm>

namespace vornet_skp::decoded {

namespace {
// Blocks grow to 64 KiB, or to 8 nodes where nodes are larger than 8 KiB.
constexpr std::size_t kLargestBlock = 65'536;
}

NodePool::~NodePool() {
  for (void* block : blocks_) ::operator delete(block);
}

void* NodePool::allocate(std::size_t bytes) {
  const std::size_t size = rounded(bytes);
  if (item_ == 0) item_ = size;
  if (size != item_) return ::operator new(bytes);
  if (free_ != nullptr) {
    Free* node = free_;
    free_ = node->next;
    return node;
  }
  if (left_ < item_) {
    blocks_.reserve(blocks_.size() + 1);
    void* block = ::operator new(block_items_ * item_);
    blocks_.push_back(block);
    next_ = static_cast<std::byte*>(block);
    left_ = block_items_ * item_;
    block_items_ = std::max<std::size_t>(std::min(2 * block_items_, kLargestBlock / item_), 8);
  }
  void* node = next_;
  next_ += item_;
  left_ -= item_;
  return node;
}

void NodePool::deallocate(void* p, std::size_t bytes) noexcept {
  if (rounded(bytes) != item_) {
    ::operator delete(p);
    return;
  }
  auto* node = static_cast<Free*>(p);
  node->next = free_;
  free_ = node;
}

}  // namespace vornet_skp::decoded
