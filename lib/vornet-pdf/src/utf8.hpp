#pragma once
// UTF-8 checks shared by the protocol reader and the diagnostics.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vornet_pdf::utf8 {

// The length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t sequence_length(std::span<const std::uint8_t> bytes, std::size_t i);

bool valid(std::span<const std::uint8_t> bytes);
bool valid(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace vornet_pdf::utf8
