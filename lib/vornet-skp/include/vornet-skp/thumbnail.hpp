#pragma once
// The preview image a VFF file carries in its container.
#include <cstdint>
#include <optional>

#include "vornet-skp/admission.hpp"
#include "vornet-skp/error.hpp"

namespace vornet_skp::header {
struct Header;
}
namespace vornet_skp::source {
class ReadAt;
}

namespace vornet_skp::thumbnail {

struct Thumbnail {
  ByteBuf bytes;
  bool jpeg = false;  // false: PNG
};

SkpResult<std::optional<Thumbnail>> thumbnail(const source::ReadAt& source, const SkpLimits& limits,
                                              const Cancel& cancel);
SkpResult<std::optional<Thumbnail>> extract(const header::Header& header, std::uint64_t budget, const Cancel& cancel);

}  // namespace vornet_skp::thumbnail
