#include "decode/vff/flat_tree.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <exception>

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

std::uint8_t hex_value(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

}  // namespace

bool Tree::make_room() {
  try {
    nodes_.reserve(nodes_.empty() ? 1024 : 2 * nodes_.size());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

decoded::Result<void> Tree::decode(const records::Record& record, std::uint64_t& budget) {
  nodes_.clear();
  if (budget == 0) return decoded::fail(ErrorKind::ResourceLimit, "VFF record count exceeds the model budget");
  --budget;
  const Bytes bytes = record.payload;
  const auto root_tag = static_cast<std::uint16_t>(record.tag.first() | (record.tag.second() << 8));
  // Room is made before each append, so that the append itself cannot throw
  // and stays inline in the loop below.
  auto push = [this](const std::uint8_t* data, std::uint64_t offset, std::uint32_t size, std::uint16_t tag) {
    if (nodes_.size() == nodes_.capacity() && !make_room()) return false;
    nodes_.push_back(Node{.data = data, .offset = offset, .size = size, .span = 1, .tag = tag});
    return true;
  };
  if (!detail::container_tag(record.tag.first(), record.tag.second())) {
    if (!push(bytes.data(), record.offset, static_cast<std::uint32_t>(bytes.size()), root_tag)) {
      return std::unexpected(no_memory());
    }
    return {};
  }
  if (!push(nullptr, record.offset, 0, root_tag)) return std::unexpected(no_memory());
  // A container's payload is its children back to back, so the records of the
  // whole tree come in pre-order as one forward scan of the bytes. `open`
  // holds the containers the scan is inside: where each payload ends, and its
  // node. The checks, and their order, are those of a recursive descent.
  struct Open {
    std::size_t end;
    std::size_t node;
  };
  std::array<Open, records::kMaxDepth + 1> open;
  std::size_t depth = 0;
  open[0] = {bytes.size(), 0};
  const std::uint8_t* const p = bytes.data();
  const std::uint64_t base = record.offset + 6;
  std::size_t at = 0;
  for (;;) {
    while (at == open[depth].end) {
      nodes_[open[depth].node].span = static_cast<std::uint32_t>(nodes_.size() - open[depth].node);
      if (depth == 0) return {};
      --depth;
    }
    const std::size_t limit = open[depth].end;
    if (limit - at < 6) return decoded::fail(ErrorKind::OutOfRange, "truncated VFF record header");
    const std::uint32_t length = length_at(p, at);
    if (length > limit - at - 6) return decoded::fail(ErrorKind::OutOfRange, "VFF record payload exceeds its container");
    if (depth + 1 > records::kMaxDepth) {
      return decoded::fail(ErrorKind::OutOfRange, "VFF record nesting exceeds 64 levels");
    }
    if (budget == 0) return decoded::fail(ErrorKind::ResourceLimit, "VFF record count exceeds the model budget");
    --budget;
    const std::uint8_t first = p[at], second = p[at + 1];
    const auto tag = static_cast<std::uint16_t>(first | (second << 8));
    if (detail::container_tag(first, second)) {
      if (!push(nullptr, base + at, 0, tag)) return std::unexpected(no_memory());
      open[++depth] = {at + 6 + length, nodes_.size() - 1};
      at += 6;
    } else {
      if (!push(p + at + 6, base + at, length, tag)) return std::unexpected(no_memory());
      at += 6 + static_cast<std::size_t>(length);
    }
  }
}

void Tree::append(const TlvNode& node) {
  const std::size_t index = nodes_.size();
  const auto text = node.tag_str();
  nodes_.push_back(Node{.data = node.payload.data(),
                        .offset = node.offset,
                        .size = static_cast<std::uint32_t>(node.payload.size()),
                        .span = 1,
                        .tag = static_cast<std::uint16_t>((hex_value(text[0]) << 4 | hex_value(text[1])) |
                                                          (hex_value(text[2]) << 4 | hex_value(text[3])) << 8)});
  for (const TlvNode& child : node.children) append(child);
  nodes_[index].span = static_cast<std::uint32_t>(nodes_.size() - index);
}

void Tree::assign(std::span<const TlvNode> forest) {
  nodes_.clear();
  for (const TlvNode& node : forest) append(node);
}

}  // namespace vornet_skp::decode::vff::flat
