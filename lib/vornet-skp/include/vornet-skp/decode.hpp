#pragma once
// The decode entry: admitted bytes of one SketchUp file into the decoded model.
#include <cstddef>
#include <cstdint>

#include "vornet-skp/admission.hpp"
#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/error.hpp"
#include "vornet-skp/header.hpp"

namespace vornet_skp {

// The stack a thread that decodes should be given: the record tree, attribute
// dictionaries and XML documents are walked recursively up to 64 levels, and the
// sanitizer builds multiply frame sizes.
inline constexpr std::size_t kDecodeStackBytes = std::size_t{16} << 20;

}  // namespace vornet_skp

// The decode entry lives beside the internal readers under vornet_skp::decode.
namespace vornet_skp::decode {

// Decodes the file the header was parsed from (its `bytes` are the whole file).
SkpResult<decoded::RawParsed> decode(const header::Header& header, std::uint64_t decode_bytes, const Cancel& cancel);

// Admission, header and decode in one call, for tools that hold a source.
SkpResult<decoded::RawParsed> decode_source(const source::ReadAt& source, const SkpLimits& limits,
                                            const Cancel& cancel);

// The last version written as a legacy object stream; later SketchUp versions
// that still write one change its layout in places the legacy walk does not know.
inline constexpr std::uint32_t kLastLegacyMajor = 20;

// A legacy object stream behind a header newer than kLastLegacyMajor is decoded
// once here, so that a file the reader cannot read is refused with the model
// read's own error when it is recognised rather than listed as a model. Any
// other file passes after its first bytes are read.
SkpResult<void> check_newer_legacy(const source::ReadAt& source, const SkpLimits& limits, const Cancel& cancel);

}  // namespace vornet_skp::decode
