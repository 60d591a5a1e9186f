#pragma once
// One named byte range of a BIMx container with its sniffed content kind.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vornet-bimx/issue.hpp"

namespace vornet::bimx {

enum class MemberKind : std::uint8_t { Bxpk = 0, Xml = 1, Png = 2, Sda = 3, Zres = 4, Qlz = 5, Opaque = 6 };

// "BXPK", "XML", "PNG", "SDA (opaque)", "ZRES (unsupported)", "QLZ (unsupported)", "opaque"
[[nodiscard]] const char* kind_text(MemberKind kind);

enum class Storage : std::uint8_t {
  Direct,       // the payload is [offset, offset + length)
  BxcnStream,   // a 12-byte stream reference of a BXCN archive, resolved when needed
};

struct Member {
  Path path;                  // names from the outermost container down to this member
  std::vector<Issue> issues;  // problems recorded against this member
  Storage storage = Storage::Direct;
  std::array<std::uint8_t, 12> stream_reference{};  // BxcnStream: the reference bytes
  std::uint64_t page_size = 0;                      // BxcnStream: the archive's page size
  std::uint64_t offset = 0;   // absolute offset of the payload (of the reference for BxcnStream)
  std::uint64_t length = 0;   // payload length (12 for BxcnStream)
  std::array<std::uint8_t, 8> reserved_head{};
  std::array<std::uint8_t, 40> reserved_tail{};
  MemberKind kind = MemberKind::Opaque;
};

}  // namespace vornet::bimx
