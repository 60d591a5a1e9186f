#include "decode/vff/flat_tree.hpp"

#include <exception>

#include "le.hpp"

namespace vornet_skp::decode::vff::flat {

using decoded::ErrorKind;

namespace {

decoded::Error no_memory() { return {ErrorKind::ResourceLimit, "cannot allocate VFF record tree"}; }

std::uint8_t hex_value(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

}  // namespace

decoded::Result<void> Tree::add_children(Bytes payload, std::uint64_t offset, std::uint64_t& budget,
                                         std::uint32_t depth) {
  for (std::size_t at = 0; at < payload.size();) {
    if (payload.size() - at < 6) return decoded::fail(ErrorKind::OutOfRange, "truncated VFF record header");
    const std::uint32_t length = le::u32(payload, at + 2);
    if (length > payload.size() - at - 6) {
      return decoded::fail(ErrorKind::OutOfRange, "VFF record payload exceeds its container");
    }
    const std::uint8_t first = payload[at], second = payload[at + 1];
    const std::size_t start = at;
    at += 6 + static_cast<std::size_t>(length);
    if (depth + 1 > records::kMaxDepth) {
      return decoded::fail(ErrorKind::OutOfRange, "VFF record nesting exceeds 64 levels");
    }
    if (budget == 0) return decoded::fail(ErrorKind::ResourceLimit, "VFF record count exceeds the model budget");
    --budget;
    const bool container = detail::container_tag(first, second);
    const std::size_t index = nodes_.size();
    try {
      nodes_.push_back(Node{.data = container ? nullptr : payload.data() + start + 6,
                            .offset = offset + 6 + start,
                            .size = container ? 0 : length,
                            .span = 1,
                            .tag = static_cast<std::uint16_t>(first | (second << 8))});
    } catch (const std::exception&) {
      return std::unexpected(no_memory());
    }
    if (!container) continue;
    if (auto ok = add_children(payload.subspan(start + 6, length), offset + 6 + start, budget, depth + 1); !ok) {
      return ok;
    }
    nodes_[index].span = static_cast<std::uint32_t>(nodes_.size() - index);
  }
  return {};
}

decoded::Result<void> Tree::decode(const records::Record& record, std::uint64_t& budget) {
  nodes_.clear();
  if (budget == 0) return decoded::fail(ErrorKind::ResourceLimit, "VFF record count exceeds the model budget");
  --budget;
  const bool container = detail::container_tag(record.tag.first(), record.tag.second());
  try {
    nodes_.push_back(Node{.data = container ? nullptr : record.payload.data(),
                          .offset = record.offset,
                          .size = container ? 0 : static_cast<std::uint32_t>(record.payload.size()),
                          .span = 1,
                          .tag = static_cast<std::uint16_t>(record.tag.first() | (record.tag.second() << 8))});
  } catch (const std::exception&) {
    return std::unexpected(no_memory());
  }
  if (!container) return {};
  if (auto ok = add_children(record.payload, record.offset, budget, 0); !ok) return ok;
  nodes_.front().span = static_cast<std::uint32_t>(nodes_.size());
  return {};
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
