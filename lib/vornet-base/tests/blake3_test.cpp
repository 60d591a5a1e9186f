/*
 * Checks the BLAKE3 hasher in three ways: against a fixed digest for empty input, against the
 * `b3sum` program for chosen lengths, and against itself when the input arrives in pieces. Input
 * bytes come from seeded generators, so a failing case repeats exactly. The comparison with
 * `b3sum` needs that program on the PATH and skips the test otherwise.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "vornet-base/blake3.hpp"

using namespace vornet;

namespace {

// The first executable match in PATH order wins. An unset PATH falls back to two usual
// directories, and empty entries are passed over.
std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// `b3sum --no-names FILE`'s digest, or nullopt when b3sum cannot be run.
std::optional<std::string> b3sum_of(const std::filesystem::path& file) {
  const auto b3sum = find_on_path("b3sum");
  if (!b3sum) return std::nullopt;
  auto result = kit::run_process({b3sum->string(), "--no-names", file.string()});
  if (result.exit_code != 0) return std::nullopt;
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result.out;
}

// The same size and seed give the same bytes; each takes the low eight bits of one draw.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937_64 rng(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

}  // namespace

TEST(Blake3, EmptyInputHasTheKnownDigest) {
  EXPECT_EQ(to_hex(blake3(std::string_view())), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, MatchesB3sumAcrossChunkAndTreeBoundaries) {
  kit::IsolatedHome home;
  // BLAKE3 has 64-byte blocks and 1024-byte chunks, so 63 to 65 and 1023 to 1025 straddle those
  // edges. 65536 is 64 whole chunks, and 3 * 65536 + 1025 leaves one chunk and a single byte after
  // three such subtrees.
  const std::vector<std::size_t> sizes = {0,    1,    63,   64,   65,   1023, 1024,  1025, 2048,
                                          2049, 3072, 4096, 8193, 9216, 16385, 31744, 65536, 65537,
                                          3 * 65536 + 1024, 3 * 65536 + 1025, 5 * 1024 * 1024 + 17};
  const auto dir = home.tmp();
  for (std::size_t size : sizes) {
    const auto bytes = pattern(size, size);
    const auto file = dir / ("input-" + std::to_string(size));
    ASSERT_TRUE(kit::write_file(file, bytes));
    const auto expected = b3sum_of(file);
    if (!expected) GTEST_SKIP() << "b3sum is not installed (scripts/install-deps installs it)";
    // Every kernel this processor can run gives the same digest.
    const std::string_view in_use = detail::blake3_kernel();
    for (std::string_view kernel : detail::blake3_kernels()) {
      ASSERT_TRUE(detail::use_blake3_kernel(kernel));
      EXPECT_EQ(to_hex(blake3(bytes)), *expected) << size << " bytes, kernel " << kernel;
    }
    // Put back before the next size, so `in_use` names the kernel the test began with on each
    // pass.
    ASSERT_TRUE(detail::use_blake3_kernel(in_use));
  }
  EXPECT_FALSE(detail::use_blake3_kernel("no such kernel"));
}

TEST(Blake3, IncrementalUpdatesGiveTheSameDigestAsOneCall) {
  const auto bytes = pattern(3 * 1024 * 1024 + 333, 7);
  const auto whole = blake3(bytes);
  std::mt19937 rng(99);
  for (int round = 0; round < 5; ++round) {
    Blake3 h;
    std::size_t at = 0;
    while (at < bytes.size()) {
      // Odd sizes from a byte up to a few chunks, so updates start and end
      // inside blocks, on block and chunk edges and across them; in the last
      // round up to a few 64-chunk subtrees, starting on and off their edges.
      std::size_t step = std::uniform_int_distribution<std::size_t>(0, 9000)(rng);
      // Steps of 0 to 69 bytes: empty updates occur too, and some steps pass a whole block.
      if (round == 0) step = step % 70;
      // At most 9000 * 37 = 333000 bytes, just over five 65536-byte subtrees.
      if (round == 4) step = step * 37;
      step = std::min(step, bytes.size() - at);
      h.update(bytes.data() + at, step);
      at += step;
    }
    EXPECT_EQ(h.finalize(), whole) << "round " << round;
  }
  // finalize leaves the hasher usable.
  Blake3 h;
  // 5000 bytes are four chunks and 904 bytes, so finalize is called with a chunk partly filled.
  h.update(std::span(bytes).first(5000));
  const auto part = h.finalize();
  EXPECT_EQ(part, blake3(std::span(bytes).first(5000)));
  h.update(std::span(bytes).subspan(5000));
  EXPECT_EQ(h.finalize(), whole);
}
