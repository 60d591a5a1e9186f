#pragma once
// Opening books built in memory, shared by the document tests.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kit/mem_source.hpp"
#include "vornet-bimx/document.hpp"

namespace document_kit {

inline vornet::bimx::Result<vornet::bimx::BimxDocument> open_bytes(std::vector<std::uint8_t> bytes) {
  return vornet::bimx::BimxDocument::open(std::make_unique<kit::MemSource>(std::move(bytes)));
}

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace document_kit
