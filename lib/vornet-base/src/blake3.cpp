#include "vornet-base/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vornet {

namespace {

constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;

constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Message word order of each of the seven rounds: the identity, then the
// fixed permutation applied once more per round.
constexpr std::array<std::array<std::uint8_t, 16>, 7> kSchedule = [] {
  constexpr std::array<std::uint8_t, 16> permutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r) {
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][permutation[i]];
  }
  return s;
}();

using Words = std::array<std::uint32_t, 16>;
using Cv = std::array<std::uint32_t, 8>;

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline void load_block(const std::uint8_t* p, Words& m) {
  for (std::size_t i = 0; i < 16; ++i) m[i] = load32(p + 4 * i);
}

inline std::uint32_t rotr(std::uint32_t x, int n) { return std::rotr(x, n); }

inline void g(Words& v, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  v[a] = v[a] + v[b] + mx;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + my;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// The full 16-word output of the compression function.
Words compress(const Cv& cv, const Words& m, std::uint64_t counter, std::uint32_t block_len,
               std::uint32_t flags) {
  Words v = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
             kIv[0], kIv[1], kIv[2], kIv[3], static_cast<std::uint32_t>(counter),
             static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  for (const auto& s : kSchedule) {
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    v[i] ^= v[i + 8];
    v[i + 8] ^= cv[i];
  }
  return v;
}

Cv compress_cv(const Cv& cv, const Words& m, std::uint64_t counter, std::uint32_t block_len, std::uint32_t flags) {
  const Words out = compress(cv, m, counter, block_len, flags);
  Cv r;
  std::copy_n(out.begin(), 8, r.begin());
  return r;
}

Words parent_block(const Cv& left, const Cv& right) {
  Words m;
  std::copy(left.begin(), left.end(), m.begin());
  std::copy(right.begin(), right.end(), m.begin() + 8);
  return m;
}

// Whole chunks side by side, one chunk per vector lane (GCC vector extensions:
// plain vector arithmetic the compiler maps to the target's SIMD registers).
// The same kernel is built three times: for the baseline target with 4 lanes,
// and with 8 and 16 lanes for processors with AVX2 and AVX-512, chosen at run
// time.
template <std::size_t L>
struct Lanes;
template <>
struct Lanes<4> {
  typedef std::uint32_t Words __attribute__((vector_size(16)));
  typedef std::uint8_t Bytes __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  typedef std::uint32_t Words __attribute__((vector_size(32)));
  typedef std::uint8_t Bytes __attribute__((vector_size(32)));
};
template <>
struct Lanes<16> {
  typedef std::uint32_t Words __attribute__((vector_size(64)));
  typedef std::uint8_t Bytes __attribute__((vector_size(64)));
};
template <std::size_t L>
using Vec = typename Lanes<L>::Words;
template <std::size_t L>
using ByteVec = typename Lanes<L>::Bytes;

// Rotations by whole bytes are byte shuffles, one instruction where the
// target has them; the others are two shifts and an or. Wide vectors are only
// passed by reference: these helpers are inlined into the kernel built for
// each target, and by-value vectors would change the calling convention.
template <std::size_t L, int N>
[[gnu::always_inline]] inline void rotr_lanes(Vec<L>& x) {
  if constexpr (N == 16 || N == 8) {
    ByteVec<L> mask;
    for (std::size_t i = 0; i < 4 * L; ++i) {
      const std::size_t lane = i & ~std::size_t{3};
      mask[i] = static_cast<std::uint8_t>(lane + ((i - lane + N / 8) & 3));
    }
    x = reinterpret_cast<Vec<L>>(__builtin_shuffle(reinterpret_cast<ByteVec<L>>(x), mask));
  } else {
    x = (x >> N) | (x << (32 - N));
  }
}

// Half of a mixing: one message word and one pair of rotations. A round runs
// the first halves of its four mixings, then their second halves (columns,
// then diagonals): fewer values are live at once than with each mixing whole,
// and fewer go to the stack.
template <std::size_t L, int R1, int R2>
[[gnu::always_inline]] inline void half_lanes(Vec<L>& a, Vec<L>& b, Vec<L>& c, Vec<L>& d, const Vec<L>& mx) {
  a = a + b + mx;
  d ^= a;
  rotr_lanes<L, R1>(d);
  c = c + d;
  b ^= c;
  rotr_lanes<L, R2>(b);
}

// Swaps the off-diagonal blocks of side B in an L x L matrix of words held as
// L row vectors: after this has run for every B from 1 to L/2 the rows hold
// the columns. Each step is one two-input shuffle per row.
template <std::size_t L, std::size_t B>
[[gnu::always_inline]] inline void swap_blocks(Vec<L>* rows) {
  Vec<L> low, high;
  for (std::size_t p = 0; p < L; ++p) {
    const bool upper = (p & B) != 0;
    low[p] = static_cast<std::uint32_t>(upper ? L + p - B : p);
    high[p] = static_cast<std::uint32_t>(upper ? L + p : p + B);
  }
  for (std::size_t i = 0; i < L; ++i) {
    if ((i & B) != 0) continue;
    const Vec<L> a = rows[i];
    const Vec<L> b = rows[i + B];
    rows[i] = __builtin_shuffle(a, b, low);
    rows[i + B] = __builtin_shuffle(a, b, high);
  }
}

template <std::size_t L>
[[gnu::always_inline]] inline void transpose(Vec<L>* rows) {
  swap_blocks<L, 1>(rows);
  swap_blocks<L, 2>(rows);
  if constexpr (L >= 8) swap_blocks<L, 4>(rows);
  if constexpr (L >= 16) swap_blocks<L, 8>(rows);
}

// The sixteen message words of one block of each lane's chunk, word w of every
// lane in m[w]. Each lane's block is read with whole-vector loads and the
// words are moved into place by a transposition, rather than gathered one
// word at a time.
template <std::size_t L>
[[gnu::always_inline]] inline void load_lanes(const std::uint8_t* input, std::size_t stride, std::size_t block,
                                              Vec<L>* m) {
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t h = 0; h < 16 / L; ++h) {
      Vec<L>* rows = m + h * L;
      for (std::size_t l = 0; l < L; ++l) {
        std::memcpy(&rows[l], input + l * stride + block * kBlockLen + h * L * 4, sizeof(Vec<L>));
      }
      transpose<L>(rows);
    }
  } else {
    for (std::size_t w = 0; w < 16; ++w) {
      for (std::size_t l = 0; l < L; ++l) m[w][l] = load32(input + l * stride + block * kBlockLen + 4 * w);
    }
  }
}

// One input per lane, each `blocks` whole blocks long, `stride` bytes after
// the one before it: whole chunks (counter per lane, start and end flags on
// their first and last blocks) or parent nodes (one block of two chaining
// values, counter 0, the parent flag).
template <std::size_t L>
[[gnu::always_inline]] inline void compress_lanes(const std::uint8_t* input, std::size_t stride, std::size_t blocks,
                                                  std::uint64_t first_counter, bool chunks, Cv* out) {
  Vec<L> cv[8];
  for (std::size_t i = 0; i < 8; ++i) cv[i] = Vec<L>{} + kIv[i];
  Vec<L> counter_lo, counter_hi;
  for (std::size_t l = 0; l < L; ++l) {
    const std::uint64_t c = chunks ? first_counter + l : 0;
    counter_lo[l] = static_cast<std::uint32_t>(c);
    counter_hi[l] = static_cast<std::uint32_t>(c >> 32);
  }
  for (std::size_t block = 0; block < blocks; ++block) {
    Vec<L> m[16];
    load_lanes<L>(input, stride, block, m);
    const std::uint32_t flags =
        chunks ? (block == 0 ? kChunkStart : 0) | (block == blocks - 1 ? kChunkEnd : 0) : kParent;
    Vec<L> v[16];
    for (std::size_t i = 0; i < 8; ++i) v[i] = cv[i];
    for (std::size_t i = 0; i < 4; ++i) v[8 + i] = Vec<L>{} + kIv[i];
    v[12] = counter_lo;
    v[13] = counter_hi;
    v[14] = Vec<L>{} + static_cast<std::uint32_t>(kBlockLen);
    v[15] = Vec<L>{} + flags;
#pragma GCC unroll 7
    for (std::size_t r = 0; r < 7; ++r) {
      const auto& s = kSchedule[r];
      half_lanes<L, 16, 12>(v[0], v[4], v[8], v[12], m[s[0]]);
      half_lanes<L, 16, 12>(v[1], v[5], v[9], v[13], m[s[2]]);
      half_lanes<L, 16, 12>(v[2], v[6], v[10], v[14], m[s[4]]);
      half_lanes<L, 16, 12>(v[3], v[7], v[11], v[15], m[s[6]]);
      half_lanes<L, 8, 7>(v[0], v[4], v[8], v[12], m[s[1]]);
      half_lanes<L, 8, 7>(v[1], v[5], v[9], v[13], m[s[3]]);
      half_lanes<L, 8, 7>(v[2], v[6], v[10], v[14], m[s[5]]);
      half_lanes<L, 8, 7>(v[3], v[7], v[11], v[15], m[s[7]]);
      half_lanes<L, 16, 12>(v[0], v[5], v[10], v[15], m[s[8]]);
      half_lanes<L, 16, 12>(v[1], v[6], v[11], v[12], m[s[10]]);
      half_lanes<L, 16, 12>(v[2], v[7], v[8], v[13], m[s[12]]);
      half_lanes<L, 16, 12>(v[3], v[4], v[9], v[14], m[s[14]]);
      half_lanes<L, 8, 7>(v[0], v[5], v[10], v[15], m[s[9]]);
      half_lanes<L, 8, 7>(v[1], v[6], v[11], v[12], m[s[11]]);
      half_lanes<L, 8, 7>(v[2], v[7], v[8], v[13], m[s[13]]);
      half_lanes<L, 8, 7>(v[3], v[4], v[9], v[14], m[s[15]]);
    }
    for (std::size_t i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
  }
  for (std::size_t l = 0; l < L; ++l) {
    for (std::size_t i = 0; i < 8; ++i) out[l][i] = cv[i][l];
  }
}

void compress_4(const std::uint8_t* input, std::uint64_t counter, Cv* out) {
  compress_lanes<4>(input, kChunkLen, kBlocksPerChunk, counter, true, out);
}
void parents_4(const std::uint8_t* input, Cv* out) { compress_lanes<4>(input, kBlockLen, 1, 0, false, out); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void compress_8(const std::uint8_t* input, std::uint64_t counter, Cv* out) {
  compress_lanes<8>(input, kChunkLen, kBlocksPerChunk, counter, true, out);
}
[[gnu::target("avx2")]] void parents_8(const std::uint8_t* input, Cv* out) {
  compress_lanes<8>(input, kBlockLen, 1, 0, false, out);
}

[[gnu::target("avx512f,avx512bw")]] void compress_16(const std::uint8_t* input, std::uint64_t counter, Cv* out) {
  compress_lanes<16>(input, kChunkLen, kBlocksPerChunk, counter, true, out);
}
[[gnu::target("avx512f,avx512bw")]] void parents_16(const std::uint8_t* input, Cv* out) {
  compress_lanes<16>(input, kBlockLen, 1, 0, false, out);
}
#endif

struct Kernel {
  std::string_view name;
  std::size_t lanes;
  // `lanes` whole chunks from the given chunk counter on.
  void (*compress)(const std::uint8_t*, std::uint64_t, Cv*);
  // `lanes` parent nodes, each a block of two adjacent chaining values.
  void (*parents)(const std::uint8_t*, Cv*);
  bool (*usable)();
};

constexpr Kernel kKernels[] = {
#if defined(__x86_64__)
    {"avx512", 16, compress_16, parents_16,
     [] { return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0; }},
    {"avx2", 8, compress_8, parents_8, [] { return __builtin_cpu_supports("avx2") != 0; }},
#endif
    {"portable", 4, compress_4, parents_4, [] { return true; }},
};

const Kernel*& chosen_kernel() {
  static const Kernel* chosen = [] {
    for (const Kernel& k : kKernels) {
      if (k.usable()) return &k;
    }
    return &kKernels[std::size(kKernels) - 1];
  }();
  return chosen;
}

Cv compress_chunk(const std::uint8_t* input, std::uint64_t counter) {
  Cv cv = kIv;
  Words m;
  for (std::size_t block = 0; block < kBlocksPerChunk; ++block) {
    load_block(input + block * kBlockLen, m);
    const std::uint32_t flags =
        (block == 0 ? kChunkStart : 0) | (block == kBlocksPerChunk - 1 ? kChunkEnd : 0);
    cv = compress_cv(cv, m, counter, kBlockLen, flags);
  }
  return cv;
}

// Chunks hashed as one subtree, whose parent nodes are compressed level by
// level in the vector lanes too: merged one at a time as chunks finish, the
// parents (one per chunk) would cost half as much again as the chunks.
constexpr std::size_t kSubtreeLevels = 6;
constexpr std::size_t kSubtreeChunks = std::size_t{1} << kSubtreeLevels;

Cv compress_subtree(const Kernel& kernel, const std::uint8_t* input, std::uint64_t counter) {
  std::array<Cv, kSubtreeChunks> cvs;
  std::array<Cv, kSubtreeChunks / 2> parents;
  for (std::size_t i = 0; i < kSubtreeChunks; i += kernel.lanes) kernel.compress(input + i * kChunkLen, counter + i, &cvs[i]);
  for (std::size_t n = kSubtreeChunks; n > 1; n /= 2) {
    const std::size_t count = n / 2;
    std::size_t j = 0;
    // Chaining values lie side by side, so parent j's block is children 2j and 2j + 1.
    for (; j + kernel.lanes <= count; j += kernel.lanes)
      kernel.parents(reinterpret_cast<const std::uint8_t*>(cvs[2 * j].data()), &parents[j]);
    for (; j < count; ++j) parents[j] = compress_cv(kIv, parent_block(cvs[2 * j], cvs[2 * j + 1]), 0, kBlockLen, kParent);
    std::copy_n(parents.begin(), count, cvs.begin());
  }
  return cvs[0];
}

}  // namespace

Blake3::Blake3() : chunk_cv_(kIv) {}

void Blake3::push_subtree_cv(const std::array<std::uint32_t, 8>& subtree_cv, std::size_t levels) {
  // The subtree starts on a multiple of its own size, so every chaining value
  // on the stack stands for a subtree at least as large: merge as a chunk
  // would, counting in subtrees of this size.
  Cv cv = subtree_cv;
  chunk_counter_ += std::uint64_t{1} << levels;
  std::uint64_t total = chunk_counter_ >> levels;
  while ((total & 1) == 0) {
    cv = compress_cv(kIv, parent_block(stack_[--stack_len_], cv), 0, kBlockLen, kParent);
    total >>= 1;
  }
  stack_[stack_len_++] = cv;
}

void Blake3::push_chunk_cv(const std::array<std::uint32_t, 8>& chunk_cv) {
  // A chunk count with k trailing zero bits completes k subtrees: merge them.
  Cv cv = chunk_cv;
  std::uint64_t total = chunk_counter_ + 1;
  while ((total & 1) == 0) {
    cv = compress_cv(kIv, parent_block(stack_[--stack_len_], cv), 0, kBlockLen, kParent);
    total >>= 1;
  }
  stack_[stack_len_++] = cv;
  ++chunk_counter_;
}

void Blake3::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const std::size_t chunk_len = blocks_done_ * kBlockLen + block_len_;
    if (chunk_len == kChunkLen) {
      // More input follows, so the full chunk is not the root: finish it.
      Words m;
      load_block(block_.data(), m);
      const std::uint32_t flags = kChunkEnd | (blocks_done_ == 0 ? kChunkStart : 0);
      push_chunk_cv(compress_cv(chunk_cv_, m, chunk_counter_, kBlockLen, flags));
      chunk_cv_ = kIv;
      block_.fill(0);
      block_len_ = 0;
      blocks_done_ = 0;
      continue;
    }
    if (chunk_len == 0) {
      // Whole chunks straight from the input, keeping back at least one byte
      // so that the last chunk is finished by finalize.
      // Lanes of chunks (or single ones) lead up to the next subtree edge,
      // then whole subtrees follow.
      const Kernel& kernel = *chosen_kernel();
      while (size > kChunkLen) {
        const std::uint64_t into_subtree = chunk_counter_ % kSubtreeChunks;
        if (into_subtree == 0 && size > kSubtreeChunks * kChunkLen) {
          push_subtree_cv(compress_subtree(kernel, p, chunk_counter_), kSubtreeLevels);
          p += kSubtreeChunks * kChunkLen;
          size -= kSubtreeChunks * kChunkLen;
        } else if (size > kernel.lanes * kChunkLen && into_subtree + kernel.lanes <= kSubtreeChunks) {
          std::array<Cv, 16> cvs;
          kernel.compress(p, chunk_counter_, cvs.data());
          for (std::size_t l = 0; l < kernel.lanes; ++l) push_chunk_cv(cvs[l]);
          p += kernel.lanes * kChunkLen;
          size -= kernel.lanes * kChunkLen;
        } else {
          push_chunk_cv(compress_chunk(p, chunk_counter_));
          p += kChunkLen;
          size -= kChunkLen;
        }
      }
    }
    if (block_len_ == kBlockLen) {
      Words m;
      load_block(block_.data(), m);
      chunk_cv_ = compress_cv(chunk_cv_, m, chunk_counter_, kBlockLen, blocks_done_ == 0 ? kChunkStart : 0);
      ++blocks_done_;
      block_.fill(0);
      block_len_ = 0;
    }
    const std::size_t take = std::min(kBlockLen - block_len_, size);
    std::memcpy(block_.data() + block_len_, p, take);
    block_len_ += take;
    p += take;
    size -= take;
  }
}

Blake3Digest Blake3::finalize() const {
  Words m;
  load_block(block_.data(), m);
  Cv cv = chunk_cv_;
  std::uint64_t counter = chunk_counter_;
  std::uint32_t len = static_cast<std::uint32_t>(block_len_);
  std::uint32_t flags = kChunkEnd | (blocks_done_ == 0 ? kChunkStart : 0);
  // Fold the subtrees from the newest to the oldest; the last step is the root.
  for (std::size_t i = stack_len_; i > 0; --i) {
    const Cv right = compress_cv(cv, m, counter, len, flags);
    m = parent_block(stack_[i - 1], right);
    cv = kIv;
    counter = 0;
    len = kBlockLen;
    flags = kParent;
  }
  const Words out = compress(cv, m, 0, len, flags | kRoot);
  Blake3Digest digest;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(out[i] >> (8 * b));
  }
  return digest;
}

Blake3Digest blake3(std::span<const std::uint8_t> bytes) {
  Blake3 h;
  h.update(bytes);
  return h.finalize();
}

Blake3Digest blake3(std::string_view text) {
  Blake3 h;
  h.update(text);
  return h.finalize();
}

namespace detail {

std::vector<std::string_view> blake3_kernels() {
  std::vector<std::string_view> names;
  for (const Kernel& k : kKernels) {
    if (k.usable()) names.push_back(k.name);
  }
  return names;
}

std::string_view blake3_kernel() { return chosen_kernel()->name; }

bool use_blake3_kernel(std::string_view name) {
  for (const Kernel& k : kKernels) {
    if (k.name == name && k.usable()) {
      chosen_kernel() = &k;
      return true;
    }
  }
  return false;
}

}  // namespace detail

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace vornet
