#pragma once
// Shared pieces of the texture preparation tests: budgets and their counters,
// decoding prepared levels back to RGBA, PSNR, and UASTC solid blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/texture/model_textures.hpp"
#include "vornet-image/blocks.hpp"

namespace texture_test {

namespace vc = vornet::content;
namespace vt = vornet::texture;
namespace tx = vornet::content::textures;

inline std::shared_ptr<vc::PreparationBudget> budget(std::uint64_t host = 1ULL << 30) {
  return vc::PreparationBudget::with_limits(host, host, false);
}

// Host bytes currently held under the Textures class.
inline std::uint64_t held(const std::shared_ptr<vc::PreparationBudget>& b) {
  auto u = b->usage();
  EXPECT_TRUE(u.has_value());
  return u ? u->classes[static_cast<std::size_t>(vc::ResourceClass::Textures)].cpu : ~0ULL;
}

inline std::uint64_t used(const std::shared_ptr<vc::PreparationBudget>& b) {
  auto u = b->usage();
  return u ? u->host_used : ~0ULL;
}

// One prepared level decoded to RGBA8 of w x h.
inline std::vector<std::uint8_t> decode_level(const tx::Format& f, const std::vector<std::uint8_t>& level,
                                              std::uint32_t w, std::uint32_t h) {
  using vornet::image::BlockFormat;
  BlockFormat block = BlockFormat::Bc7;
  switch (f.kind) {
    case tx::Format::Kind::Rgba8: return level;
    case tx::Format::Kind::Bc1: block = BlockFormat::Bc1; break;
    case tx::Format::Kind::Bc3: block = BlockFormat::Bc3; break;
    case tx::Format::Kind::EtcRgb: block = BlockFormat::Etc1; break;
    case tx::Format::Kind::Encoded:
      block = f.encoded == vornet::image::Format::Astc   ? BlockFormat::Astc4x4
              : f.encoded == vornet::image::Format::Etc2 ? BlockFormat::Etc2Rgba
                                                         : BlockFormat::Bc7;
      break;
  }
  auto rgba = vornet::image::decode_blocks(block, level, w, h);
  EXPECT_TRUE(rgba.has_value());
  return rgba ? *rgba : std::vector<std::uint8_t>{};
}

// PSNR over the colour channels (and alpha when `with_alpha`).
inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, bool with_alpha = false) {
  EXPECT_EQ(a.size(), b.size());
  double se = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (i % 4 == 3 && !with_alpha) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
    ++n;
  }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
}

// A UASTC block of one solid colour (mode 8).
inline void uastc_solid(std::uint8_t* block, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  std::uint64_t lo = 23;  // mode 8's five-bit code
  const std::uint64_t rgba = r | (std::uint64_t{g} << 8) | (std::uint64_t{b} << 16) | (std::uint64_t{a} << 24);
  lo |= rgba << 5;
  for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(lo >> (8 * i));
  for (int i = 8; i < 16; ++i) block[i] = 0;
}

// A poll counter: answers true from poll number `at` on (never when `at` is negative).
struct Polls {
  long at = -1;
  // Counted across the threads that prepare textures side by side.
  std::shared_ptr<std::atomic<long>> seen = std::make_shared<std::atomic<long>>(0);
  [[nodiscard]] vornet::CancelCheck check() const {
    return [at = at, seen = seen] {
      const long n = seen->fetch_add(1);
      return at >= 0 && n >= at;
    };
  }
};

}  // namespace texture_test
