#pragma once
// The CRC-32 of the ZIP format (reflected polynomial 0xEDB88320), folded with
// carry-less multiplication where the processor has it: every extracted entry
// is checked whole, and zlib's table form costs several instructions a byte.
#include <cstdint>

#include "vornet-skp/error.hpp"

namespace vornet_skp::zip {

// The CRC-32 of `bytes` continuing from `crc` (0 to start), as zlib's crc32.
std::uint32_t crc32(std::uint32_t crc, Bytes bytes);

// The table form alone, which the folded form must always agree with.
std::uint32_t crc32_portable(std::uint32_t crc, Bytes bytes);

}  // namespace vornet_skp::zip
