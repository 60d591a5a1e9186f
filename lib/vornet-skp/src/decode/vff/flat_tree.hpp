#pragma once
// A record tree laid out flat, in pre-order: a node's subtree is the node and
// the `span - 1` nodes after it, so its first child follows it and its next
// sibling is `span` nodes on. The nodes of one top-level record live in one
// vector that is refilled for the next record: decoding a record costs one
// append per node, walking a subtree is a linear scan, and nothing is freed
// node by node.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decode/vff/records.hpp"

namespace vornet_skp::decode::vff::flat {

// A tag's little-endian value from its four-digit text: "DC05" is 0x05DC.
consteval std::uint16_t tag(const char (&text)[5]) {
  auto digit = [](char c) -> std::uint16_t {
    return static_cast<std::uint16_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  };
  return static_cast<std::uint16_t>((digit(text[0]) << 4 | digit(text[1])) |
                                    (digit(text[2]) << 4 | digit(text[3])) << 8);
}

// Plain data, so that a tree's storage is not cleared before it is written,
// and 24 bytes: a model's largest record tree is most of its nodes.
struct Node {
  const std::uint8_t* data;  // the payload; none for containers
  std::uint32_t size;
  std::uint32_t span;          // nodes in the subtree, this one included
  std::uint64_t offset : 48;   // of the record's header in "model.dat"
  std::uint64_t tag : 16;

  [[nodiscard]] Bytes payload() const { return {data, size}; }
  [[nodiscard]] bool is(std::uint16_t t) const { return tag == t; }
  [[nodiscard]] bool has_children() const { return span > 1; }
  [[nodiscard]] const Node* end() const { return this + span; }
};

// Siblings: from `first` up to `last`, each the root of its own subtree.
struct Forest {
  const Node* first = nullptr;
  const Node* last = nullptr;

  class Iterator {
   public:
    explicit Iterator(const Node* at) : at_(at) {}
    const Node& operator*() const { return *at_; }
    const Node* operator->() const { return at_; }
    Iterator& operator++() {
      at_ += at_->span;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const Node* at_;
  };
  [[nodiscard]] Iterator begin() const { return Iterator(first); }
  [[nodiscard]] Iterator end() const { return Iterator(last); }
  [[nodiscard]] bool empty() const { return first == last; }
};

// The children of `node`.
inline Forest children(const Node& node) { return {&node + 1, node.end()}; }

// The first node of `t` in the forest's subtrees, in pre-order (a node before
// its children, children before the next sibling).
inline const Node* find(Forest forest, std::uint16_t t) {
  for (const Node* n = forest.first; n != forest.last; ++n) {
    if (n->tag == t) return n;
  }
  return nullptr;
}

class Tree {
 public:
  // Decodes one top-level record in place of the tree held so far, under the
  // nesting limit and the shared node budget of `records::decode`, with the
  // same checks in the same order, so that it fails where that would.
  decoded::Result<void> decode(const records::Record& record, std::uint64_t& budget);
  // Room for about `nodes` nodes, so that a tree of that size does not grow
  // its storage step by step; false when that much memory is not to be had.
  bool reserve(std::size_t nodes);
  // The same nodes as a forest of decoded trees.
  void assign(std::span<const TlvNode> forest);

  [[nodiscard]] Forest all() const { return {nodes_.get(), nodes_.get() + size_}; }
  [[nodiscard]] const Node& root() const { return nodes_[0]; }

 private:
  bool make_room(std::size_t at_least = 0);
  void append(const TlvNode& node);
  std::unique_ptr<Node[]> nodes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vornet_skp::decode::vff::flat
