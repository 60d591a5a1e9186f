#pragma once
// Shared helpers for the SketchUp reader tests: VFF files built in code.
#include <optional>
#include <string>
#include <vector>

#include "kit/record_builder.hpp"
#include "kit/zip_writer.hpp"
#include "vornet-skp/decode.hpp"
#include "vornet-skp/header.hpp"
#include "vornet-skp/source.hpp"

namespace skp_test {

using kit::ByteVec;
using kit::RecordBuilder;
using vornet_skp::SkpErrorKind;

inline vornet_skp::Bytes view(const ByteVec& v) { return {v.data(), v.size()}; }

// Parses the header of a whole file and decodes it with the given budget.
inline vornet_skp::SkpResult<vornet_skp::decoded::RawParsed> decode_bytes(
    const ByteVec& file, std::uint64_t budget = 268'435'456, vornet_skp::Cancel cancel = {}) {
  auto header = vornet_skp::header::Header::parse(view(file));
  if (!header) return std::unexpected(vornet_skp::header::not_sketchup(header.error()));
  return vornet_skp::decode::decode(*header, budget, cancel);
}

// A VFF file whose container holds "model.dat" with `model` and the extra entries.
inline ByteVec vff_with(const ByteVec& model, kit::ZipWriter zip = {}, std::string_view version = "24.0.594") {
  zip.add_deflated("model.dat", model);
  return kit::vff_file(version, zip.finish());
}

inline RecordBuilder id_record(std::uint64_t id) {
  RecordBuilder inner;
  inner.uint(1502, id, 4);
  RecordBuilder out;
  out.node(1500, inner);
  return out;
}

}  // namespace skp_test
