#pragma once
// Texts as the published metadata carries them.
#include <string_view>

namespace vornet::bimx::metadata {

// The text without leading and trailing Unicode white space (no-break and
// ideographic spaces included).
[[nodiscard]] std::string_view trim_white(std::string_view text);

}  // namespace vornet::bimx::metadata
