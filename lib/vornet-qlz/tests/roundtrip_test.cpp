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
