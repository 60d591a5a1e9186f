/*
 * Turns a texture id into a region of stored image data that can be prepared for display. A
 * descriptor follows aliases down to a base texture and picks the cheapest of its stored variants;
 * the layout functions then say how the payload is divided into mips, and the region step adds up
 * the alias offsets for each mip. The atlas step checks one alias against the image around it, and
 * the variant bounds supply the payload limit that the raw layout needs. Descriptors hold pointers
 * into the caller's texture list, which must outlive them unchanged.
 */
#include <algorithm>
#include <bit>

#include <fmt/core.h>

#include "vornet-bimx/model/sda.hpp"
#include "vornet-texture/decode.hpp"

namespace vornet::bimx::model::sda {

namespace tx = ::vornet::texture;

namespace {

// One known encoding. An empty stored value sends the payload down the Basis path. Lower cost
// wins, and order, which is different in each row, settles ties, so the choice does not depend on
// how the variants are listed.
struct Code {
  std::uint8_t code;
  std::uint8_t order;
  std::optional<tx::MipEncoding> stored;
  std::array<std::uint8_t, 3> cost;  // A even, A odd, A = 2 (255: not a candidate)
};

constexpr Code kCodes[] = {
    {28, 0, std::nullopt, {4, 4, 1}},
    {30, 1, std::nullopt, {4, 4, 1}},
    {5, 2, tx::MipEncoding::Rgba8, {2, 2, 1}},
    {22, 3, tx::MipEncoding::Bc1, {3, 1, 1}},
    {24, 4, tx::MipEncoding::Bc3, {3, 1, 1}},
    {13, 5, tx::MipEncoding::Bc1Swapped, {3, 1, 1}},
    {14, 6, tx::MipEncoding::Bc3Swapped, {3, 1, 1}},
    {16, 7, tx::MipEncoding::EtcRgb, {0, 0, 255}},
};

const Code* code_of(std::uint8_t c) {
  for (const Code& k : kCodes)
    if (k.code == c) return &k;
  return nullptr;
}

std::uint32_t bit_length(std::uint32_t v) { return static_cast<std::uint32_t>(std::bit_width(v)); }

}  // namespace

namespace texture {

// The chain starts with the requested alias and ends with the one that points at the base; it is
// empty when the id names a base directly. Failures are plain strings, cancellation among them, so
// a caller that must tell them apart checks for cancellation itself.
std::expected<Descriptor, std::string> descriptor(const std::vector<lib::data::Texture>& textures,
                                                  const lib::data::Id& id, std::uint8_t option_a, bool option_b,
                                                  const CancelCheck& cancel) {
  Descriptor d;
  lib::data::Id current = id;
  while (true) {
    if (cancelled(cancel)) return std::unexpected("Model loading canceled");
    auto it = std::find_if(textures.begin(), textures.end(), [&](const auto& t) { return t.id == current; });
    if (it == textures.end()) return std::unexpected("Missing texture descriptor in selected SDA");
    if (it->kind == lib::data::TextureKind::Alias) {
      d.chain.push_back(&*it);
      // This also ends a cycle, which would otherwise loop forever. Up to 31 aliases pass; the
      // 32nd is refused.
      if (d.chain.size() >= 32) return std::unexpected("Cyclic or overly deep texture reference");
      current = it->target;
      continue;
    }
    d.base = &*it;
    break;
  }
  if (auto s = tx::decode::image_bytes(d.base->width, d.base->height); !s) return std::unexpected(s.error().message);
  // Code 16 is ruled out for the whole texture when any variant has code 14 or 24, so this must be
  // known before the selection loop.
  const bool no_etc = std::any_of(d.base->variants.begin(), d.base->variants.end(), [](const auto& v) {
    const auto c = v.encoding & 0xFF;
    return c == 14 || c == 24;
  });
  // Apart from the value 2, the lowest bit picks the column: 3 uses column 1 and 4 uses column 0.
  const std::size_t column = option_a == 2 ? 2 : (option_a & 1);
  const Code* best = nullptr;
  // Takes the lowest cost in the chosen column. For variants 28, 22 and 5, option 0 compares 4, 3
  // and 2 and takes 5; option 1 compares 4, 1 and 2 and takes 22; option 2 has a tie at 1, and
  // order gives it to 28.
  for (const auto& v : d.base->variants) {
    const Code* k = code_of(static_cast<std::uint8_t>(v.encoding & 0xFF));
    if (!k) continue;
    if (k->code == 16 && (option_a == 2 || !option_b || no_etc)) continue;
    if (k->cost[column] == 255) continue;
    if (!best || k->cost[column] < best->cost[column] ||
        (k->cost[column] == best->cost[column] && k->order < best->order)) {
      best = k;
      d.variant = &v;
    }
  }
  if (!best) return std::unexpected("Unsupported texture encoding");
  d.raw = best->stored;
  // The low byte is the code and the rest is the mip count, so 0x0A05 means code 5 with 10 mips.
  d.mips = d.variant->encoding >> 8;
  return d;
}

// Has three outcomes: an error, an empty optional for a payload that is not raw, and a layout
// whose offsets count from the start of the variant.
std::expected<std::optional<tx::MipLayout>, std::string> Descriptor::raw_layout(std::uint64_t available) const {
  if (!raw) return std::optional<tx::MipLayout>{};
  auto l = tx::MipLayout::raw({base->width, base->height}, mips, *raw, 0, available);
  if (!l) return std::unexpected(l.error());
  return std::optional<tx::MipLayout>(std::move(*l));
}

std::expected<std::uint64_t, std::string> basis_length(std::span<const std::uint8_t> head) {
  if (head.size() < 12) return std::unexpected("Truncated Basis header");
  // Bytes 8 to 11 hold a little-endian length that leaves out the 77-byte header: E8 03 00 00 is
  // 1000, so the file has 1077 bytes. The top byte is widened before its shift, since a value of
  // 128 or more would not fit a signed 32-bit int.
  return 77ULL + (head[8] | head[9] << 8 | head[10] << 16 | static_cast<std::uint64_t>(head[11]) << 24);
}

std::expected<tx::MipLayout, std::string> basis_layout(std::span<const std::uint8_t> file, tx::Size size,
                                                       const CancelCheck& cancel) {
  auto l = tx::MipLayout::basis(file, size, cancel);
  if (!l) return std::unexpected(l.error().message);
  return std::move(*l);
}

std::expected<tx::SourceTexture, std::string> resident_region(const lib::data::Id& requested,
                                                              const Descriptor& d, const tx::MipLayout& layout,
                                                              std::span<const std::uint8_t> bytes) {
  const auto [level0, n] = layout.dimensions();
  tx::Size size = level0.value_or(tx::Size{});
  std::uint32_t kept = static_cast<std::uint32_t>(n);
  std::vector<tx::Origin> origins(n, tx::Origin{0, 0});
  std::uint32_t levels = kept;
  // Walks from the base outwards to the requested alias, so each offset is relative to the image
  // reached so far. An alias at (512, 256) with another inside it at (64, 32) gives (576, 288) at
  // mip 0, and at mip 1 the halved offsets add up to (288, 144). Each step can shorten the mip
  // chain but not lengthen it.
  for (auto it = d.chain.rbegin(); it != d.chain.rend(); ++it) {
    auto step = atlas::layout(size, levels, **it);
    if (!step) return std::unexpected(step.error());
    const std::uint32_t k = std::min(kept, step->levels);
    for (std::uint32_t j = 0; j < k; ++j) {
      origins[j].x += (*it)->word_a >> j;
      origins[j].y += (*it)->word_b >> j;
    }
    kept = k;
    size = step->size;
    levels = step->levels;
  }
  origins.resize(kept);
  const tx::Size own = d.chain.empty() ? tx::Size{d.base->width, d.base->height}
                                       : tx::Size{d.chain.front()->width, d.chain.front()->height};
  const tx::Size stored = level0.value_or(tx::Size{});
  // Fitting at mip 0 is not enough, because sizes round down but stop at 1. In an image 5 wide, an
  // alias 1 wide at x 4 fits at mip 0 (4 + 1), but at mip 1 it needs 2 + 1 while 2 are left.
  for (std::uint32_t j = 0; j < kept; ++j) {
    auto shift = [&](std::uint32_t v) { return std::max<std::uint32_t>(v >> j, 1); };
    if (static_cast<std::uint64_t>(shift(own.width)) + origins[j].x > shift(stored.width) ||
        static_cast<std::uint64_t>(shift(own.height)) + origins[j].y > shift(stored.height))
      return std::unexpected(fmt::format("Texture alias rectangle outside source mip {}", j));
  }
  tx::SourceTexture t;
  t.origins = std::move(origins);
  t.layout = layout;
  t.bytes = bytes;
  t.id = requested.bytes;
  t.second_id = d.base->id.bytes;
  t.size = own;
  return t;
}

}  // namespace texture

std::expected<atlas::Step, std::string> atlas::layout(tx::Size enclosing, std::uint32_t levels,
                                                      const lib::data::Texture& alias) {
  if (auto s = tx::decode::image_bytes(alias.width, alias.height); !s) return std::unexpected(s.error().message);
  // The sums are 64-bit so that a large offset plus a size cannot wrap to a small number and pass.
  const std::uint64_t x_end = static_cast<std::uint64_t>(alias.word_a) + alias.width;
  const std::uint64_t y_end = static_cast<std::uint64_t>(alias.word_b) + alias.height;
  if (x_end > UINT32_MAX || x_end > enclosing.width || y_end > UINT32_MAX || y_end > enclosing.height)
    return std::unexpected("Texture alias rectangle outside atlas");
  // A full chain has as many levels as the longer side has bits: 256 by 64 gives 9, fewer if the
  // enclosing image has fewer.
  return Step{{alias.width, alias.height}, std::min(bit_length(std::max(alias.width, alias.height)), levels)};
}

resident::VariantBounds::VariantBounds(const std::vector<lib::data::Texture>& textures,
                                       const lib::catalog::Pools& pools) {
  for (const auto& t : textures)
    for (const auto& v : t.variants) starts_.emplace(v.pool, v.offset);
  for (const auto& [id, length] : pools) lengths_[id] = length;
}

// No length is stored with a variant, so its end is the next higher start in the same pool, or the
// pool's length for the last one. With starts 0, 100 and 400 in a pool of 1000, the variant at 100
// ends at 400 and the one at 400 ends at 1000. Variants with the same offset get the same end.
Result<std::uint64_t> resident::VariantBounds::end(const lib::data::TextureVariant& v) const {
  auto next = starts_.upper_bound({v.pool, v.offset});
  if (next != starts_.end() && next->first == v.pool) return next->second;
  auto it = lengths_.find(v.pool);
  if (it == lengths_.end()) return error::fail(IssueKind::Malformed, "Missing texture pool");
  return it->second;
}

}  // namespace vornet::bimx::model::sda
