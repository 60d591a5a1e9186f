#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kit/temp_env.hpp"
#include "vornet-base/blake3.hpp"

extern char** environ;

using namespace vornet;

namespace {

// `b3sum --no-names FILE`'s digest, or nullopt when b3sum cannot be run.
std::optional<std::string> b3sum_of(const std::filesystem::path& file) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string path = file.string();
  char arg0[] = "b3sum";
  char arg1[] = "--no-names";
  char* argv[] = {arg0, arg1, path.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "b3sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while (spawned == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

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
  const std::vector<std::size_t> sizes = {0,    1,    63,   64,   65,   1023, 1024,  1025, 2048,
                                          2049, 3072, 4096, 8193, 9216, 16385, 31744, 5 * 1024 * 1024 + 17};
  const auto dir = home.tmp();
  for (std::size_t size : sizes) {
    const auto bytes = pattern(size, size);
    const auto file = dir / ("input-" + std::to_string(size));
    ASSERT_TRUE(kit::write_file(file, bytes));
    const auto expected = b3sum_of(file);
    if (!expected) GTEST_SKIP() << "b3sum is not installed (scripts/install-deps installs it)";
    EXPECT_EQ(to_hex(blake3(bytes)), *expected) << size << " bytes";
  }
}

TEST(Blake3, IncrementalUpdatesGiveTheSameDigestAsOneCall) {
  const auto bytes = pattern(3 * 1024 * 1024 + 333, 7);
  const auto whole = blake3(bytes);
  std::mt19937 rng(99);
  for (int round = 0; round < 4; ++round) {
    Blake3 h;
    std::size_t at = 0;
    while (at < bytes.size()) {
      // Odd sizes from a byte up to a few chunks, so updates start and end
      // inside blocks, on block and chunk edges and across them.
      std::size_t step = std::uniform_int_distribution<std::size_t>(0, 9000)(rng);
      if (round == 0) step = step % 70;
      step = std::min(step, bytes.size() - at);
      h.update(bytes.data() + at, step);
      at += step;
    }
    EXPECT_EQ(h.finalize(), whole) << "round " << round;
  }
  // finalize leaves the hasher usable.
  Blake3 h;
  h.update(std::span(bytes).first(5000));
  const auto part = h.finalize();
  EXPECT_EQ(part, blake3(std::span(bytes).first(5000)));
  h.update(std::span(bytes).subspan(5000));
  EXPECT_EQ(h.finalize(), whole);
}
