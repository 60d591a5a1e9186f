#pragma once
// A BXPK book whose one model entry carries a given archive (SDA or legacy ZRES)
// as its payload member.
#include <cstdint>
#include <vector>

namespace kit::book {

std::vector<std::uint8_t> with_model(const std::vector<std::uint8_t>& payload, bool sda);

}  // namespace kit::book
