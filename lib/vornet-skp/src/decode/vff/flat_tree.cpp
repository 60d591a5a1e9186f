/*
 * Builds the pre-order node array of a record tree, either from a record's raw bytes or from an
 * already decoded forest of TlvNode. Both routes overwrite the nodes held before but keep the
 * storage, which make_room enlarges when it is full. A node is written with span 1 first; a
 * container gets its real span once its last descendant is in place. Nodes point into the payload
 * bytes instead of copying them, so those bytes must outlive the tree.
 */
#include "decode/vff/flat_tree.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <new>

#include "le.hpp"

namespace vornet_skp::decode::vff::flat {

using decoded::ErrorKind;

namespace {

decoded::Error no_memory() { return {ErrorKind::ResourceLimit, "cannot allocate VFF record tree"}; }

// A record's payload length, at `at + 2`: the caller checked that six bytes remain.
std::uint32_t length_at(const std::uint8_t* p, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, p + at + 2, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Takes either letter case: 'D' and 'd' both become 'd' and give 13. The character must be a hex
// digit, as nothing checks it.
std::uint8_t hex_value(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

}  // namespace

bool Tree::reserve(std::size_t nodes) { return nodes <= capacity_ || make_room(nodes); }

bool Tree::make_room(std::size_t at_least) {
  // Capacity goes 1024, 2048, 4096 and so on, unless the caller asks for more than the next step.
  const std::size_t grown = std::max(at_least, capacity_ == 0 ? std::size_t{1024} : 2 * capacity_);
  try {
    // The old array is released only after the copy, so a failed allocation leaves the nodes and
    // the capacity as they were.
    auto larger = std::make_unique_for_overwrite<Node[]>(grown);
    if (size_ != 0) std::memcpy(larger.get(), nodes_.get(), size_ * sizeof(Node));
    nodes_ = std::move(larger);
  } catch (const std::exception&) {
    return false;
  }
  capacity_ = grown;
  return true;
}

decoded::Result<void> Tree::decode(const records::Record& record, std::uint64_t& budget) {
  size_ = 0;
  if (budget == 0) return decoded::fail(ErrorKind::ResourceLimit, "VFF record count exceeds the model budget");
  --budget;
  const Bytes bytes = record.payload;
  const auto root_tag = static_cast<std::uint16_t>(record.tag.first() | (record.tag.second() << 8));
  if (capacity_ == 0 && !make_room()) return std::unexpected(no_memory());
  if (!detail::container_tag(record.tag.first(), record.tag.second())) {
    // A root that is no container is one leaf with the whole payload, and nothing in it is parsed.
    nodes_[size_++] = Node{bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1, record.offset, root_tag};
    return {};
  }
  nodes_[size_++] = Node{nullptr, 0, 1, record.offset, root_tag};
  // A container's payload is its children back to back, so the records of the
  // whole tree come in pre-order as one forward scan of the bytes. `open`
  // holds the containers the scan is inside: where each payload ends, and its
  // node. The checks, and their order, are those of a recursive descent. The
  // scan keeps the budget and the end of the list in locals, written back on
  // every way out.
  struct Open {
    std::size_t end;
    std::size_t node;
  };
  // One slot more than the nesting limit, because slot 0 belongs to the root and the depth check
  // below lets `depth` reach kMaxDepth itself.
  std::array<Open, records::kMaxDepth + 1> open;
  std::size_t depth = 0;
  open[0] = {bytes.size(), 0};
  const std::uint8_t* const p = bytes.data();
  // Offsets inside the payload start after the root's own six-byte header.
  const std::uint64_t base = record.offset + 6;
  struct State {
    Tree& tree;
    std::uint64_t& budget;
    std::uint64_t left;
    Node* out;
    Node* out_end;
    ~State() {
      budget = left;
      tree.size_ = static_cast<std::size_t>(out - tree.nodes_.get());
    }
  } s{*this, budget, budget, nodes_.get() + size_, nodes_.get() + capacity_};
  std::size_t at = 0;
  for (;;) {
    // Several containers may end at the same byte, so all of them are closed before the next
    // header is read. An empty container ends where its content would start and is closed here
    // with span 1.
    while (at == open[depth].end) {
      const std::size_t count = static_cast<std::size_t>(s.out - nodes_.get());
      nodes_[open[depth].node].span = static_cast<std::uint32_t>(count - open[depth].node);
      if (depth == 0) return {};
      --depth;
    }
    const std::size_t limit = open[depth].end;
    if (limit - at < 6) return decoded::fail(ErrorKind::OutOfRange, "truncated VFF record header");
    const std::uint32_t length = length_at(p, at);
    // The header check above guarantees that `limit - at` is at least 6, so this subtraction
    // cannot wrap.
    if (length > limit - at - 6) return decoded::fail(ErrorKind::OutOfRange, "VFF record payload exceeds its container");
    if (depth + 1 > records::kMaxDepth) {
      return decoded::fail(ErrorKind::OutOfRange, "VFF record nesting exceeds 64 levels");
    }
    if (s.left == 0) return decoded::fail(ErrorKind::ResourceLimit, "VFF record count exceeds the model budget");
    --s.left;
    if (s.out == s.out_end) {
      // make_room copies `size_` nodes, so the count kept in `s.out` has to be stored first; both
      // pointers are then taken anew from the new array.
      size_ = static_cast<std::size_t>(s.out - nodes_.get());
      if (!make_room()) return std::unexpected(no_memory());
      s.out = nodes_.get() + size_;
      s.out_end = nodes_.get() + capacity_;
    }
    const std::uint8_t first = p[at], second = p[at + 1];
    const auto tag = static_cast<std::uint16_t>(first | (second << 8));
    if (detail::container_tag(first, second)) {
      *s.out++ = Node{nullptr, 0, 1, base + at, tag};
      open[++depth] = {at + 6 + length, static_cast<std::size_t>(s.out - nodes_.get()) - 1};
      at += 6;
    } else {
      *s.out++ = Node{p + at + 6, length, 1, base + at, tag};
      at += 6 + static_cast<std::size_t>(length);
    }
  }
}

void Tree::append(const TlvNode& node) {
  if (size_ == capacity_ && !make_room()) throw std::bad_alloc();
  // An index, not a pointer: appending the children may move the array.
  const std::size_t index = size_++;
  const auto text = node.tag_str();
  nodes_[index] = Node{node.payload.data(), static_cast<std::uint32_t>(node.payload.size()), 1, node.offset,
                       static_cast<std::uint16_t>((hex_value(text[0]) << 4 | hex_value(text[1])) |
                                                  (hex_value(text[2]) << 4 | hex_value(text[3])) << 8)};
  for (const TlvNode& child : node.children) append(child);
  nodes_[index].span = static_cast<std::uint32_t>(size_ - index);
}

void Tree::assign(std::span<const TlvNode> forest) {
  size_ = 0;
  for (const TlvNode& node : forest) append(node);
}

}  // namespace vornet_skp::decode::vff::flat
