/*
 * Takes a model from a byte source to its parsed form. The bytes are admitted under the limits,
 * the header is parsed, and the full decode then runs inside contain with the decode byte limit
 * and the cancel signal. A failure at any step is returned as an error and ends the chain.
 */
#include "vornet-skp/decode.hpp"

#include "decode/full_parse.hpp"
#include "vornet-skp/contain.hpp"
#include "vornet-skp/source.hpp"

namespace vornet_skp::decode {

SkpResult<decoded::RawParsed> decode(const header::Header& header, std::uint64_t decode_bytes, const Cancel& cancel) {
  zip::ExtractContext context{cancel, decode_bytes};
  auto parsed = full_parse(header, context);
  if (parsed) return std::move(*parsed);
  return std::unexpected(parse_failure(header, parsed.error()));
}

SkpResult<decoded::RawParsed> decode_source(const source::ReadAt& source, const SkpLimits& limits,
                                            const Cancel& cancel) {
  auto bytes = admit(source, limits, cancel);
  if (!bytes) return std::unexpected(bytes.error());
  auto header = header::Header::parse(*bytes);
  if (!header) return std::unexpected(header::not_sketchup(header.error()));
  return contain::contain([&]() { return decode(*header, limits.decode_bytes, cancel); });
}

// Fully decodes only a file that is newer than the last legacy version and lacks the VFF marker,
// just to learn whether that works; the model itself is dropped. Other files with a valid header
// succeed after the 256-byte prefix read.
SkpResult<void> check_newer_legacy(const source::ReadAt& source, const SkpLimits& limits, const Cancel& cancel) {
  auto prefix = source::read_prefix(source, 256);
  if (!prefix) return std::unexpected(prefix.error());
  auto header = header::Header::parse(*prefix);
  if (!header) return std::unexpected(header::not_sketchup(header.error()));
  if (header->major <= kLastLegacyMajor || header->vff_marker()) return {};
  auto decoded = decode_source(source, limits, cancel);
  if (!decoded) return std::unexpected(decoded.error());
  return {};
}

}  // namespace vornet_skp::decode
