#pragma once
// BLAKE3 hashing (the default 32-byte hash; no keyed or key-derivation modes).
// Whole 1 KiB chunks are compressed straight from the caller's buffer, several
// chunks side by side in vector lanes (4 portable, 8 with AVX2, 16 with
// AVX-512, chosen at run time); long runs are hashed as subtrees of 64 chunks
// whose parent nodes share the lanes too; finished chunks and subtrees are
// merged into the tree through a stack of chaining values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornet {

using Blake3Digest = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3();

  void update(const void* data, std::size_t size);
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
  void update(std::string_view text) { update(text.data(), text.size()); }

  // The hash of everything given so far; the hasher stays usable.
  [[nodiscard]] Blake3Digest finalize() const;

 private:
  void push_chunk_cv(const std::array<std::uint32_t, 8>& cv);
  // The chaining value of a whole subtree of 2^levels chunks that starts at
  // the current chunk counter, a multiple of its size.
  void push_subtree_cv(const std::array<std::uint32_t, 8>& cv, std::size_t levels);

  // The chunk being filled: its chaining value so far, the bytes of its last
  // (not yet compressed) block and how many blocks of it are compressed.
  std::array<std::uint32_t, 8> chunk_cv_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t block_len_ = 0;
  std::size_t blocks_done_ = 0;
  std::uint64_t chunk_counter_ = 0;
  // Chaining values of complete subtrees, at most one per level (2^54 chunks).
  std::array<std::array<std::uint32_t, 8>, 54> stack_{};
  std::size_t stack_len_ = 0;
};

Blake3Digest blake3(std::span<const std::uint8_t> bytes);
Blake3Digest blake3(std::string_view text);

namespace detail {
// The compression kernels this processor can run, widest first, and the one in
// use; tests switch between them to check each against the same digests.
std::vector<std::string_view> blake3_kernels();
std::string_view blake3_kernel();
bool use_blake3_kernel(std::string_view name);
}  // namespace detail

// Lowercase hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace vornet
