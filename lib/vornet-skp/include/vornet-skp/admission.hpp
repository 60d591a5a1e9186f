#pragma once
// Admission of a file before decoding, the limits the content layer passes, and
// the conversion of parse failures into the reader's public error.
#include <cstdint>

#include "vornet-skp/error.hpp"
#include "vornet-skp/parse_error.hpp"

namespace vornet_skp {

namespace header {
struct Header;
}
namespace source {
class ReadAt;
}

struct SkpLimits {
  std::uint64_t file_bytes = 67'108'864;
  std::uint64_t thumbnail_bytes = 16'777'216;
  std::uint64_t decode_bytes = 268'435'456;
  std::uint64_t placement_budget = 1'000'000;
  std::uint64_t placement_node_budget = 1'000'000;
  std::uint64_t vertex_budget = 16'777'216;

  static SkpLimits resident() { return {}; }
  static SkpLimits preview() {
    SkpLimits limits;
    limits.thumbnail_bytes = 4'194'304;
    return limits;
  }
};

// Checks cancellation, the signature and the byte budget, then reads the whole file.
SkpResult<ByteBuf> admit(const source::ReadAt& source, const SkpLimits& limits, const Cancel& cancel);

// "SketchUp {version}: {display}" with the kind chosen from the cause, else by major version.
SkpError parse_failure(const header::Header& header, const SkpParseError& error);

}  // namespace vornet_skp
