// The two entry decoders: stored bytes, and raw DEFLATE inflated in bounded passes
// so that a stream can never produce more than its entry declares.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "vornet-skp/zip.hpp"

namespace vornet_skp::zip::extraction {

ZipResult<ByteBuf> stored(Bytes data, std::uint64_t uncompressed_size) {
  if (data.size() != uncompressed_size) return std::unexpected(ZipError::UnexpectedDecompressedSize);
  try {
    return ByteBuf(data.begin(), data.end());
  } catch (const std::exception&) {
    return std::unexpected(ZipError::OutputLimit);
  }
}

ZipResult<ByteBuf> deflated(Bytes data, std::uint64_t expected, const Cancel& cancel) {
  constexpr std::size_t kChunk = 16'384;
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(ZipError::DecompressionFailed);
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end_guard{&stream};

  ByteBuf output;
  std::array<std::uint8_t, kChunk> chunk{};
  std::size_t input_at = 0;
  std::uint64_t produced = 0;
  for (;;) {
    if (cancelled(cancel)) return std::unexpected(ZipError::Cancelled);
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(expected - produced + 1, kChunk));
    const std::size_t offered = std::min<std::size_t>(data.size() - input_at, UINT_MAX);
    stream.next_in = const_cast<Bytef*>(data.data() + input_at);
    stream.avail_in = static_cast<uInt>(offered);
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(ask);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::unexpected(ZipError::DecompressionFailed);
    const std::size_t consumed = offered - stream.avail_in;
    const std::size_t made = ask - stream.avail_out;
    if (made > ask || made > expected - produced) return std::unexpected(ZipError::UnexpectedDecompressedSize);
    if (made > 0) {
      try {
        const std::size_t needed = output.size() + made;
        if (output.capacity() < needed) {
          output.reserve(static_cast<std::size_t>(
              std::min<std::uint64_t>(std::max<std::uint64_t>(2 * output.capacity(), needed), expected)));
        }
        output.insert(output.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(made));
      } catch (const std::exception&) {
        return std::unexpected(ZipError::OutputLimit);
      }
      produced += made;
    }
    if (rc == Z_STREAM_END) {
      if (input_at + consumed != data.size()) return std::unexpected(ZipError::DecompressionFailed);
      if (produced != expected) return std::unexpected(ZipError::UnexpectedDecompressedSize);
      return output;
    }
    if (consumed == 0 && made == 0) return std::unexpected(ZipError::DecompressionFailed);
    input_at += consumed;
  }
}

}  // namespace vornet_skp::zip::extraction
