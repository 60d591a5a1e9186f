/*
 * Reads sequences of records, each a two-byte tag, a four-byte little-endian length and a payload,
 * and builds trees from them. Records steps through one level; the root functions use it to list a
 * model's top-level records, and decode turns such a record into a tree, descending into container
 * tags. Payloads are views, so the input bytes must outlive the records and trees. Failures come
 * back as errors, including failed allocations while lists and trees grow. TreeArena is a memory
 * resource that can supply the trees' child lists.
 */
#include "records.hpp"

#include <algorithm>
#include <cstddef>
#include <new>

#include "le.hpp"

namespace vornet_skp::decode::vff {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string hex_upper(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte gives exactly two digits, 0x0A becoming "0A", so different byte strings never share
  // a text and it can serve as a lookup key.
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool is_container(std::uint8_t first, std::uint8_t second) { return detail::container_tag(first, second); }

}  // namespace vornet_skp::decode::vff

namespace vornet_skp::decode::vff::records {

using decoded::ErrorKind;

// Has three outcomes: a record, an empty optional at the end, or an error. An error is reported
// once; later calls return the empty optional as if the sequence had ended, so a caller must act
// on the first error it sees.
decoded::Result<std::optional<Record>> Records::next() {
  if (done_ || rest_.empty()) {
    done_ = true;
    return std::optional<Record>{};
  }
  if (rest_.size() < 6) {
    done_ = true;
    return decoded::fail(ErrorKind::OutOfRange, "truncated VFF record header");
  }
  const std::uint32_t length = le::u32(rest_, 2);
  if (length > rest_.size() - 6) {
    done_ = true;
    return decoded::fail(ErrorKind::OutOfRange, "VFF record payload exceeds its container");
  }
  Record record{rest_.subspan(6, length), offset_, Tag::from_bytes(rest_[0], rest_[1])};
  rest_ = rest_.subspan(6 + static_cast<std::size_t>(length));
  // Keeps `offset_` at the position of the next header, counted from the base given at
  // construction.
  offset_ += 6 + static_cast<std::uint64_t>(length);
  return std::optional<Record>{record};
}

// Lenient, unlike first_strict: it stops at the match, so broken framing after it goes unnoticed,
// and broken framing before it reads as not found.
std::optional<Bytes> first_field(Bytes bytes, std::string_view tag) {
  if (tag.size() != 4) return std::nullopt;
  Records it(bytes, 0);
  for (;;) {
    auto r = it.next();
    if (!r || !*r) return std::nullopt;
    if ((*r)->tag.as_str() == tag) return (*r)->payload;
  }
}

namespace {

decoded::Result<void> append_limited(std::vector<Record>& list, const Record& record) {
  if (list.size() >= kRootLimit) {
    return decoded::fail(ErrorKind::ResourceLimit, "VFF root record count exceeds the model budget");
  }
  // Turns a failed allocation into an error result, so that callers have one way of failing to
  // handle.
  try {
    list.push_back(record);
  } catch (const std::exception&) {
    return decoded::fail(ErrorKind::ResourceLimit, "cannot allocate VFF record index");
  }
  return {};
}

// The first record of `tag` in a sequence, walking the whole sequence so that any
// framing error fails the split.
decoded::Result<std::optional<Record>> first_strict(Bytes bytes, std::uint64_t base, std::string_view tag) {
  Records it(bytes, base);
  std::optional<Record> found;
  for (;;) {
    auto r = it.next();
    if (!r) return std::unexpected(r.error());
    if (!*r) return found;
    if (!found && (*r)->tag.as_str() == tag) found = **r;
  }
}

}  // namespace

// All or nothing: a framing error anywhere discards the records already listed.
decoded::Result<std::vector<Record>> collect_roots(Bytes bytes, std::uint64_t base_offset) {
  std::vector<Record> out;
  Records it(bytes, base_offset);
  for (;;) {
    auto r = it.next();
    if (!r) return std::unexpected(r.error());
    if (!*r) return out;
    if (auto ok = append_limited(out, **r); !ok) return std::unexpected(ok.error());
  }
}

// Lists the roots with two levels of wrapping removed. A lone F401 is replaced by its contents,
// and each F901 by the 7C15 records found under its 7017 and 7117, in the place where the F901
// stood.
decoded::Result<std::vector<Record>> model_roots(Bytes model) {
  auto roots = collect_roots(model, 0);
  if (!roots) return roots;
  if (roots->size() == 1 && roots->front().tag.as_str() == "F401") {
    // Copied, because the assignment below replaces the vector it comes from. The 6 added to the
    // offset skips the wrapper's header, so a wrapper at 0 has its first child at 6.
    const Record wrapper = roots->front();
    roots = collect_roots(wrapper.payload, wrapper.offset + 6);
    if (!roots) return roots;
  }
  std::vector<Record> out;
  for (const Record& root : *roots) {
    if (root.tag.as_str() == "F901" && !root.payload.empty()) {
      std::size_t appended = 0;
      auto list = first_strict(root.payload, root.offset + 6, "7017");
      if (!list) return std::unexpected(list.error());
      if (*list && !(*list)->payload.empty()) {
        auto defs = first_strict((*list)->payload, (*list)->offset + 6, "7117");
        if (!defs) return std::unexpected(defs.error());
        if (*defs && !(*defs)->payload.empty()) {
          Records it((*defs)->payload, (*defs)->offset + 6);
          for (;;) {
            auto r = it.next();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            if ((*r)->tag.as_str() != "7C15") continue;
            if (auto ok = append_limited(out, **r); !ok) return std::unexpected(ok.error());
            ++appended;
          }
        }
      }
      // Once a definition has been taken out, the rest of the F901 is left out of the result. If
      // there was none, the F901 itself is kept as a root.
      if (appended != 0) continue;
    }
    if (auto ok = append_limited(out, root); !ok) return std::unexpected(ok.error());
  }
  return out;
}

namespace {

// The children of a container node at `depth` whose payload starts at
// `offset`, each placed straight into the node's list. The checks and their
// order are those `decode` makes for each child.
decoded::Result<void> add_children(TlvNode& node, Bytes payload, std::uint64_t offset, std::uint64_t& budget,
                                   std::uint32_t depth, std::pmr::memory_resource* memory) {
  // Count the children first so the list is allocated once at its final size;
  // a file of millions of small records would otherwise waste half its tree.
  std::size_t count = 0;
  // Stops quietly at the first bad header; the loop below meets the same header and reports the
  // error.
  for (std::size_t at = 0; payload.size() - at >= 6; ++count) {
    const std::uint32_t length = le::u32(payload, at + 2);
    if (length > payload.size() - at - 6) break;
    at += 6 + static_cast<std::size_t>(length);
  }
  try {
    // Capped by the budget, since no more children than that can be accepted, however many the
    // payload holds.
    node.children.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, budget)));
  } catch (const std::exception&) {
    return decoded::fail(ErrorKind::ResourceLimit, "cannot allocate VFF record tree");
  }
  // The framing rules of `Records`, read in place: this loop runs for every record.
  for (std::size_t at = 0; at < payload.size();) {
    if (payload.size() - at < 6) return decoded::fail(ErrorKind::OutOfRange, "truncated VFF record header");
    const std::uint32_t length = le::u32(payload, at + 2);
    if (length > payload.size() - at - 6) {
      return decoded::fail(ErrorKind::OutOfRange, "VFF record payload exceeds its container");
    }
    const std::uint8_t first = payload[at], second = payload[at + 1];
    const std::size_t start = at;
    at += 6 + static_cast<std::size_t>(length);
    if (depth + 1 > kMaxDepth) return decoded::fail(ErrorKind::OutOfRange, "VFF record nesting exceeds 64 levels");
    // The budget is passed by reference and shared by the whole tree, so siblings and their
    // descendants draw on the same count. What was spent stays spent when decoding fails.
    if (budget == 0) return decoded::fail(ErrorKind::ResourceLimit, "VFF record count exceeds the model budget");
    --budget;
    const bool container = detail::container_tag(first, second);
    TlvNode* child = nullptr;
    try {
      // A container keeps no payload, as its bytes are represented by its children. Offsets point
      // at headers: under a container at 100, a child starting 10 bytes into the payload is at 100
      // + 6 + 10 = 116.
      child = &node.children.emplace_back(TlvNode{
          .children = std::pmr::vector<TlvNode>(memory),
          .payload = container ? Bytes{} : payload.subspan(start + 6, length),
          .offset = offset + 6 + start,
          .tag = {detail::kHexPairs[first][0], detail::kHexPairs[first][1], detail::kHexPairs[second][0],
                  detail::kHexPairs[second][1]}});
    } catch (const std::exception&) {
      return decoded::fail(ErrorKind::ResourceLimit, "cannot allocate VFF record tree");
    }
    if (!container) continue;
    if (auto ok = add_children(*child, payload.subspan(start + 6, length), offset + 6 + start, budget, depth + 1,
                               memory);
        !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace

// Charges the budget for the record itself, then leaves the descendants to add_children. `depth`
// is the record's own level, and its children are checked against the limit as depth + 1.
decoded::Result<TlvNode> decode(const Record& record, std::uint64_t& budget, std::uint32_t depth,
                                std::pmr::memory_resource* memory) {
  if (depth > kMaxDepth) return decoded::fail(ErrorKind::OutOfRange, "VFF record nesting exceeds 64 levels");
  if (budget == 0) return decoded::fail(ErrorKind::ResourceLimit, "VFF record count exceeds the model budget");
  --budget;
  TlvNode node{.children = std::pmr::vector<TlvNode>(memory), .payload = {}, .offset = record.offset, .tag = {}};
  const auto text = record.tag.as_str();
  std::copy(text.begin(), text.end(), node.tag.begin());
  if (!detail::container_tag(record.tag.first(), record.tag.second())) {
    node.payload = record.payload;
    return node;
  }
  if (auto ok = add_children(node, record.payload, record.offset, budget, depth, memory); !ok) {
    return std::unexpected(ok.error());
  }
  return node;
}

// Frees the blocks only. Large allocations must have been returned through do_deallocate, so the
// lists using the arena have to be destroyed before it.
TreeArena::~TreeArena() {
  for (std::byte* block : blocks_) ::operator delete(block, kBlock);
}

// Small requests are cut one after another from the current block, and large or over-aligned ones
// go to the global operator new. kLarge must not exceed kBlock, or a request larger than a block
// would never fit and the loop would not end.
void* TreeArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes > kLarge || alignment > alignof(std::max_align_t)) {
    return ::operator new(bytes, std::align_val_t(std::max(alignment, alignof(std::max_align_t))));
  }
  for (;;) {
    if (block_ == blocks_.size()) {
      // Makes room first, so that push_back cannot throw and lose the block just allocated.
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back(static_cast<std::byte*>(::operator new(kBlock)));
    }
    // Rounds up to the alignment, which must be a power of two: with 13 bytes used and an
    // alignment of 8, (13 + 7) & ~7 gives 16.
    const std::size_t at = (used_ + alignment - 1) & ~(alignment - 1);
    if (at + bytes <= kBlock) {
      used_ = at + bytes;
      return blocks_[block_] + at;
    }
    // The tail of the full block stays unused.
    ++block_;
    used_ = 0;
  }
}

void TreeArena::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  // Has to match the test in do_allocate exactly, as it decides which allocations came from the
  // global operator new. Small ones are not reused; their memory returns when the arena is
  // destroyed.
  if (bytes > kLarge || alignment > alignof(std::max_align_t)) {
    ::operator delete(p, bytes, std::align_val_t(std::max(alignment, alignof(std::max_align_t))));
  }
}

decoded::Error varint_overflow() { return decoded::Error{ErrorKind::Overflow, "varint exceeds 64 bits"}; }

}  // namespace vornet_skp::decode::vff::records
