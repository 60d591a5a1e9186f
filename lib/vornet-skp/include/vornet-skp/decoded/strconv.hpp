#pragma once
// Text-to-number conversions in the C manner, reporting unusable text as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vornet-skp/error.hpp"

namespace vornet_skp::decoded::strconv {

std::optional<std::int64_t> decimal_integer(std::string_view text);
std::optional<double> c_stod(std::string_view text);

struct ExponentPart {
  std::string_view digits;
  bool negative = false;
  std::string_view rest;
};
// An exponent part at the start of `text` introduced by one of the two markers.
std::optional<ExponentPart> exponent(std::string_view text, char marker_a, char marker_b);

}  // namespace vornet_skp::decoded::strconv

namespace vornet_skp::decoded {
// UTF-8 decoding with every invalid sequence replaced by U+FFFD.
std::string text(Bytes bytes);
}  // namespace vornet_skp::decoded
