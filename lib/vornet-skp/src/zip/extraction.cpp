// The two entry decoders: stored bytes, and raw DEFLATE inflated in bounded passes
// so that a stream can never produce more than its entry declares.
#include <zlib.h>

#include <algorithm>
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
  constexpr std::size_t kChunk = 16'384;  // most output per pass, between cancellation checks
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(ZipError::DecompressionFailed);
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end_guard{&stream};

  // Inflated straight into the result: at once at the declared size when that
  // is a plausible ratio to the packed size, else grown by doubling up to it;
  // once it is reached, one spare byte catches a stream that holds more.
  ByteBuf output;
  std::uint8_t spare = 0;
  std::size_t input_at = 0;
  std::uint64_t produced = 0;
  for (;;) {
    if (cancelled(cancel)) return std::unexpected(ZipError::Cancelled);
    if (produced < expected && produced == output.size()) {
      const auto packed = static_cast<std::uint64_t>(data.size());
      const std::uint64_t first =
          expected <= 16 * packed + kChunk ? expected : std::max<std::uint64_t>(kChunk, 4 * packed);
      const std::uint64_t grown = std::min<std::uint64_t>(expected, std::max<std::uint64_t>(2 * output.size(), first));
      try {
        output.resize(static_cast<std::size_t>(grown));
      } catch (const std::exception&) {
        return std::unexpected(ZipError::OutputLimit);
      }
    }
    const bool full = produced == expected;
    const std::size_t ask = full ? 1 : std::min<std::size_t>(output.size() - static_cast<std::size_t>(produced), kChunk);
    const std::size_t offered = std::min<std::size_t>(data.size() - input_at, UINT_MAX);
    stream.next_in = const_cast<Bytef*>(data.data() + input_at);
    stream.avail_in = static_cast<uInt>(offered);
    stream.next_out = full ? &spare : output.data() + produced;
    stream.avail_out = static_cast<uInt>(ask);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::unexpected(ZipError::DecompressionFailed);
    const std::size_t consumed = offered - stream.avail_in;
    const std::size_t made = ask - stream.avail_out;
    if (made > ask || (full && made > 0)) return std::unexpected(ZipError::UnexpectedDecompressedSize);
    produced += made;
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
