/*
 * Does the size arithmetic, error conversion and budget calls that the texture builders share.
 * Byte counts saturate, so an absurd size becomes a huge request for the budget to judge and does
 * not wrap round to a small one. level_of and level_bytes describe stored levels, while gpu_extent
 * and gpu_bytes build on them to estimate what an image costs once its top level is rounded up to
 * whole blocks.
 */
#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "texture/building.hpp"

namespace vornet::content::textures {

std::uint32_t Format::block_bytes() const {
  switch (kind) {
    case Kind::Bc1:
    case Kind::EtcRgb:
      return 8;
    case Kind::Bc3:
    case Kind::Encoded:
      return 16;
    // Rgba8 has no blocks; level_bytes handles it before asking for a block size.
    case Kind::Rgba8:
      return 0;
  }
  return 0;
}

const char* Format::name() const {
  switch (kind) {
    case Kind::Bc1: return "Bc1";
    case Kind::Bc3: return "Bc3";
    case Kind::EtcRgb: return "EtcRgb";
    case Kind::Encoded: return "Encoded";
    case Kind::Rgba8: return "Rgba8";
  }
  return "Rgba8";
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  // The test for zero comes first because the overflow check divides by a.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

Error limit(const Error& error) {
  std::string detail(to_string(error.kind));
  detail += ": ";
  detail += error.detail;
  return Error{ErrorKind::ResourceLimit, std::move(detail)};
}

Error from_texture(const texture::Error& error) {
  switch (error.kind) {
    case texture::ErrorKind::Cancelled: return cancelled_error();  // one text for every cancelled step
    case texture::ErrorKind::Malformed: return Error{ErrorKind::Malformed, error.message};
    case texture::ErrorKind::Unsupported: return Error{ErrorKind::Unsupported, error.message};
    case texture::ErrorKind::ResourceLimit: return Error{ErrorKind::ResourceLimit, error.message};
  }
  // Reached for a kind outside the enumerators, which is then reported as malformed.
  return Error{ErrorKind::Malformed, error.message};
}

Result<Reservation> reserve(const std::shared_ptr<PreparationBudget>& budget, std::uint64_t bytes) {
  auto r = budget->reserve_resource(ResourceClass::Textures, bytes, 0);
  if (!r) return std::unexpected(limit(r.error()));
  return r;
}

Status allocated(Reservation& reservation) {
  if (auto s = reservation.phase(ReservationPhase::Allocated); !s) return std::unexpected(limit(s.error()));
  return {};
}

Error allocation_error(const std::exception& e) { return Error{ErrorKind::ResourceLimit, e.what()}; }

Size level_of(Size level0, std::size_t level) {
  // Shifting a 32-bit side by 32 or more is undefined, hence the cap at 31.
  const auto shift = static_cast<std::uint32_t>(std::min<std::size_t>(level, 31));
  return Size{std::max<std::uint32_t>(level0.width >> shift, 1), std::max<std::uint32_t>(level0.height >> shift, 1)};
}

std::uint64_t level_bytes(Format format, Size level) {
  if (format.kind == Format::Kind::Rgba8) return mul_sat(mul_sat(level.width, level.height), 4);
  // Widened to 64 bits first so that adding 3 cannot wrap. A 5 by 5 level takes 2 by 2 blocks, 32
  // bytes in Bc1.
  const std::uint64_t bw = (static_cast<std::uint64_t>(level.width) + 3) / 4;
  const std::uint64_t bh = (static_cast<std::uint64_t>(level.height) + 3) / 4;
  return mul_sat(mul_sat(bw, bh), format.block_bytes());
}

Size gpu_extent(Size size, std::uint32_t level) {
  const Size s = level_of(size, level);
  auto round4 = [](std::uint32_t v) { return v > 0xFFFF'FFFCU ? 0xFFFF'FFFCU : (v + 3) & ~3U; };
  return Size{round4(s.width), round4(s.height)};
}

// A start level past the end is clamped to the last one. The chain is halved from the rounded top:
// 10 by 10 in Bc1 with 3 mips from level 1 is 5 by 5, rounded to 8 by 8, so it costs 32 + 8 = 40
// bytes.
std::uint64_t gpu_bytes(Format format, Size size, std::uint32_t mip_count, std::uint32_t level, bool chain) {
  const std::uint32_t last = mip_count == 0 ? 0 : mip_count - 1;
  const std::uint32_t start = std::min(level, last);
  const Size top = gpu_extent(size, start);
  const std::uint32_t count = chain ? mip_count - start : 1;
  std::uint64_t total = 0;
  // Past 32 levels every level is 1 by 1: count those at once.
  const std::uint32_t walked = std::min<std::uint32_t>(count, 32);
  for (std::uint32_t i = 0; i < walked; ++i) total = add_sat(total, level_bytes(format, level_of(top, i)));
  return add_sat(total, mul_sat(count - walked, level_bytes(format, Size{1, 1})));
}

}  // namespace vornet::content::textures
