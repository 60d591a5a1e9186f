#pragma once
// Text helpers of the package readers.
#include <string_view>

namespace vornet::bimx {

// Removes leading and trailing Unicode white space (the White_Space property).
std::string_view trim_space(std::string_view text);

}  // namespace vornet::bimx
