// QuickLZ decode throughput next to a plain memcpy of the same decoded bytes,
// so the figures can be compared within one run on one machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "kit/qlz_encoder.hpp"
#include "vornet-qlz/qlz.hpp"

namespace {

// Text-like content with near and far repeats, close to what metadata pools hold.
const std::vector<std::uint8_t>& data() {
  // The lambda runs on the first call only, and later calls return the same vector, so references
  // to it stay valid for the whole run.
  static const std::vector<std::uint8_t> bytes = [] {
    // The standard fixes the output of mt19937 for a given seed, and taking % instead of a library
    // distribution keeps the bytes the same on every platform.
    std::mt19937 rng(42);
    const char* words[] = {"<Element guid=\"", "\" name=\"Wall ", "Door ", "Window ", "Slab ", "\"/>\n", "Level ",
                           "0123456789abcdef"};
    std::vector<std::uint8_t> v;
    v.reserve(1 << 20);
    // The last pass can overshoot by up to 16 bytes: from 1048575, a 16-byte word and a letter
    // give 1048592. The resize below trims this to exactly 1 MiB.
    while (v.size() < (1 << 20)) {
      const char* w = words[rng() % 8];
      v.insert(v.end(), w, w + std::strlen(w));
      if (rng() % 4 == 0) v.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
    }
    v.resize(1 << 20);
    return v;
  }();
  return bytes;
}

const std::vector<std::uint8_t>& block() {
  // The first call also builds data(), so callers fetch the block before their timed loop.
  static const std::vector<std::uint8_t> b = kit::qlz::encode(data());
  return b;
}

// Incompressible bytes: a compressed block of literals only.
const std::vector<std::uint8_t>& noise() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> v(1 << 20);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }();
  return bytes;
}

// Binary-like content: short repeats broken by single random bytes, so
// literals and references alternate unpredictably.
const std::vector<std::uint8_t>& mixed() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> v(1 << 20);
    // The nine-byte pattern shifts up by one every 4096 bytes and returns to its start after
    // 32768. At i = 4096, index 4096 % 9 = 1 picks 'b', and adding 1 stores 'c', unless the
    // one-in-twelve draw puts a random byte there.
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = (rng() % 12 == 0) ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>("abcabdabe"[i % 9] + i / 4096 % 8);
    return v;
  }();
  return bytes;
}

// Decoding one block of `data` again and again into one reused buffer.
void decode_into(benchmark::State& state, const std::vector<std::uint8_t>& data,
                 const std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    // The limit of 1 << 21 is twice the 1 MiB that each input decodes to.
    auto r = vornet::qlz::decode_into(block, 1 << 21, out);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // Counts decoded bytes, not compressed ones, which makes the rate comparable with BM_Memcpy.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(block.size()) / static_cast<double>(data.size());
}

void BM_QlzDecodeMixed(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the encoding then happens once, outside the timing.
  static const std::vector<std::uint8_t> b = kit::qlz::encode(mixed());
  decode_into(state, mixed(), b);
}

void BM_QlzDecodeLiterals(benchmark::State& state) {
  static const std::vector<std::uint8_t> b = kit::qlz::encode(noise());
  decode_into(state, noise(), b);
}

void BM_Memcpy(benchmark::State& state) {
  const auto& src = data();
  // Zero-filling dst touches its pages before the loop, so first-use page faults are not timed.
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void BM_QlzDecodeInto(benchmark::State& state) { decode_into(state, data(), block()); }

void BM_QlzDecode(benchmark::State& state) {
  const auto& b = block();
  for (auto _ : state) {
    // Unlike BM_QlzDecodeInto, each iteration creates and destroys its own result, and that cost
    // is part of the figure.
    auto r = vornet::qlz::decode(b, 1 << 21);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data().size()));
}

void BM_QlzStream(benchmark::State& state) {
  using vornet::qlz::Error;
  const auto& b = block();
  std::uint64_t sink = 0;
  for (auto _ : state) {
    // Reset in each iteration so that the reader callback starts again at the head of the block.
    std::size_t at = 0;
    auto r = vornet::qlz::stream::decode_to<Error>(
        b.size(), 1 << 21,
        [&](std::span<std::uint8_t> buf) -> std::expected<void, Error> {
          // There is no bounds check here: the sizes requested in one decode must add up to at
          // most b.size().
          std::memcpy(buf.data(), b.data() + at, buf.size());
          at += buf.size();
          return {};
        },
        [&](vornet::qlz::Bytes w) -> std::expected<void, Error> {
          // Reading one byte per window uses the output at almost no cost; it needs w to be
          // non-empty.
          sink += w[0];
          return {};
        },
        []() -> std::expected<void, Error> { return {}; }, [](const Error& e) { return e; });
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data().size()));
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_QlzDecodeInto);
BENCHMARK(BM_QlzDecode);
BENCHMARK(BM_QlzDecodeMixed);
BENCHMARK(BM_QlzDecodeLiterals);
BENCHMARK(BM_QlzStream);
BENCHMARK_MAIN();
