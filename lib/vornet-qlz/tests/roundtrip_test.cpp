// Encoder-decoder round trips on random and repetitive data of many sizes; the
// in-memory and streaming forms must agree byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "helpers.hpp"
#include "kit/qlz_encoder.hpp"
#include "vornet-qlz/qlz.hpp"

using namespace vornet::qlz;

namespace {

std::vector<std::uint8_t> sample(std::size_t size, int kind, std::mt19937& rng) {
  std::vector<std::uint8_t> v(size);
  switch (kind) {
    case 0:  // random
      for (auto& b : v) b = static_cast<std::uint8_t>(rng());
      break;
    case 1:  // one byte
      std::fill(v.begin(), v.end(), 0x5A);
      break;
    case 2:  // short repeating pattern with noise
      for (std::size_t i = 0; i < size; ++i) v[i] = (rng() % 16 == 0) ? static_cast<std::uint8_t>(rng()) : "abcabdabe"[i % 9];
      break;
    default: {  // text-like: words drawn from a small vocabulary, far repeats
      const char* words[] = {"wall ", "door ", "window ", "slab ", "column ", "beam ", "roof ", "stair "};
      std::size_t i = 0;
      while (i < size) {
        const char* w = words[rng() % 8];
        for (const char* p = w; *p && i < size; ++p) v[i++] = static_cast<std::uint8_t>(*p);
      }
    }
  }
  return v;
}

kit::qlz::BlockOptions options(bool stored) {
  kit::qlz::BlockOptions o;
  o.stored = stored;
  return o;
}

}  // namespace

TEST(QlzRoundTrip, ManySizesAndShapes) {
  std::mt19937 rng(1234);
  std::vector<std::size_t> sizes = {1, 2, 3, 4, 5, 31, 32, 33, 62, 63, 64, 255, 256, 1000, 4095, 4096, 4097,
                                    65'535, 65'536, 65'537, 131'072, 140'001};
  std::array<int, 5> forms{};
  for (std::size_t size : sizes) {
    for (int kind = 0; kind < 4; ++kind) {
      const auto data = sample(size, kind, rng);
      for (const auto& item : kit::qlz::parse(data))
        if (item.reference) ++forms[static_cast<std::size_t>(item.form)];
      for (bool stored : {false, true}) {
        const auto block = kit::qlz::encode(data, options(stored));
        auto mem = decode(block, 1 << 20);
        ASSERT_TRUE(mem) << size << "/" << kind << ": " << mem.error().message;
        ASSERT_EQ(*mem, data) << size << "/" << kind;
        auto st = qlz_test::stream(block, 1 << 20);
        ASSERT_TRUE(st) << size << "/" << kind << ": " << st.error().message;
        ASSERT_EQ(st->output, data) << size << "/" << kind;
        EXPECT_EQ(st->consumed, block.size());
        auto size_only = decoded_size(block, block.size(), 1 << 20);
        ASSERT_TRUE(size_only);
        EXPECT_EQ(*size_only, size);
      }
    }
  }
  for (std::size_t f = 0; f < forms.size(); ++f) EXPECT_GT(forms[f], 0) << "form " << f << " never used";
}

TEST(QlzRoundTrip, StreamingWindows) {
  std::mt19937 rng(99);
  for (std::size_t k : {1u, 2u, 3u}) {
    const auto data = sample(65'536 * k, 2, rng);
    auto st = qlz_test::stream(kit::qlz::encode(data), 1 << 20);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->windows, std::vector<std::size_t>(k, 65'536));
  }
  const auto data = sample(65'536 + 10, 3, rng);
  auto st = qlz_test::stream(kit::qlz::encode(data), 1 << 20);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->windows, (std::vector<std::size_t>{65'536, 10}));
  // a stored block goes out in 4096-byte chunks
  auto stored = qlz_test::stream(kit::qlz::encode(std::vector<std::uint8_t>(5000, 1), options(true)), 1 << 20);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->windows, (std::vector<std::size_t>{4096, 904}));
}

TEST(QlzRoundTrip, FarReferencesReachBackThroughTheRing) {
  // A block of random bytes repeated at a distance close to the ring size.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data = sample(131'000, 0, rng);
  data.insert(data.end(), data.begin(), data.begin() + 50'000);
  const auto block = kit::qlz::encode(data);
  EXPECT_LT(block.size(), 150'000u);  // the repeat was found (as literals it would cost ~204 KB)
  auto mem = decode(block, 1 << 20);
  ASSERT_TRUE(mem);
  auto st = qlz_test::stream(block, 1 << 20);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->output, *mem);
  EXPECT_EQ(*mem, data);
}

TEST(QlzRoundTrip, FarReferencesAcrossManyWindows) {
  // Far past the first two windows, so the streaming decoder has moved its
  // history several times: pieces repeated from just inside the history's
  // reach, from about a window back and from close by, between random ones.
  std::mt19937 rng(3);
  std::vector<std::uint8_t> data = sample(140'000, 0, rng);
  const std::size_t distances[] = {131'000, 65'536, 65'535, 70'001, 4'000, 40};
  while (data.size() < 700'000) {
    const std::size_t piece = 200 + rng() % 3000;
    if (rng() % 4 == 0) {
      const auto fresh = sample(piece, 0, rng);
      data.insert(data.end(), fresh.begin(), fresh.end());
    } else {
      const std::size_t from = data.size() - distances[rng() % 6];
      for (std::size_t i = 0; i < piece; ++i) data.push_back(data[from + i]);
    }
  }
  const auto block = kit::qlz::encode(data);
  EXPECT_LT(block.size(), data.size() / 2);  // the repeats were found
  auto mem = decode(block, 1 << 21);
  ASSERT_TRUE(mem);
  EXPECT_EQ(*mem, data);
  auto st = qlz_test::stream(block, 1 << 21);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->output, data);
  std::vector<std::size_t> windows(data.size() / 65'536, 65'536);
  windows.push_back(data.size() % 65'536);
  EXPECT_EQ(st->windows, windows);
}

TEST(QlzRoundTrip, EveryRepeatDistanceAndLength) {
  // Runs with periods 1..40 and lengths up to the longest reference, inside
  // blocks long enough for the fixed-size copies and near their end.
  std::mt19937 rng(5);
  for (std::size_t period = 1; period <= 40; ++period) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t length : {3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 258u, 600u}) {
      const std::size_t start = data.size();
      for (std::size_t i = 0; i < period; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
      for (std::uint32_t i = 0; i < length; ++i) data.push_back(data[start + i % period]);
    }
    const auto block = kit::qlz::encode(data);
    auto mem = decode(block, 1 << 20);
    ASSERT_TRUE(mem) << period << ": " << mem.error().message;
    EXPECT_EQ(*mem, data) << period;
    // The streaming decoder copies references in runs no longer than their
    // distance: a short period repeats through many runs.
    auto st = qlz_test::stream(block, 1 << 20);
    ASSERT_TRUE(st) << period << ": " << st.error().message;
    EXPECT_EQ(st->output, data) << period;
  }
}

TEST(QlzRoundTrip, CorruptBlocksMatchTheStreamingDecoder) {
  // Seeded byte changes and cuts anywhere in a long block: the in-memory
  // decoder (fast loop and careful loop) and the streaming decoder must
  // accept the same blocks with the same output, and refuse the others with
  // the same error (each names a cut its own way).
  std::mt19937 rng(77);
  const auto data = sample(20'000, 3, rng);
  const auto good = kit::qlz::encode(data);
  ASSERT_EQ(good[0] & 2, 2);  // the 9-byte header: stored size in bytes 1..4
  auto same_text = [](const std::string& mem, const std::string& st) {
    if (mem == "truncated binary field" || mem == "truncated QuickLZ reference") return st == "truncated QuickLZ input";
    return mem == st;
  };
  for (int trial = 0; trial < 600; ++trial) {
    qlz_test::Block b = good;
    if (trial % 3 == 0) {
      b.resize(9 + rng() % (b.size() - 9));
      const auto n = static_cast<std::uint32_t>(b.size());
      for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    } else {
      for (int k = 0; k < 1 + trial % 3; ++k) b[9 + rng() % (b.size() - 9)] = static_cast<std::uint8_t>(rng());
    }
    auto mem = decode(b, 1 << 20);
    auto st = qlz_test::stream(b, 1 << 20);
    ASSERT_EQ(mem.has_value(), st.has_value()) << trial << (mem ? "" : mem.error().message);
    if (mem) {
      EXPECT_EQ(*mem, st->output) << trial;
    } else {
      EXPECT_EQ(mem.error().kind, st.error().kind) << trial;
      EXPECT_TRUE(same_text(mem.error().message, st.error().message))
          << trial << ": " << mem.error().message << " / " << st.error().message;
    }
  }
}
