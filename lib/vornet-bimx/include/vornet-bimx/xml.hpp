#pragma once
// XML members of a package: whole documents under a budget set, and the
// streaming projection that keeps only what one metadata reader needs of a
// member too large for a tree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-bimx/member.hpp"
#include "vornet-bimx/source.hpp"
#include "vornet-xml/document.hpp"

namespace vornet::bimx::xml {

using Document = vornet::xml::Document;
using Node = vornet::xml::Node;
using Budget = vornet::xml::Budget;

// The issue of an XML reader error: same kind, same message, no range or path.
[[nodiscard]] Issue issue_of(const vornet::xml::Error& error);

// A whole document under `budget` (byte, token and node limits).
[[nodiscard]] Result<Document> bounded(std::string_view bytes, const Budget& budget);
[[nodiscard]] std::optional<std::string_view> attribute(const Node& node, std::string_view name);

namespace stream {

enum class ProjectionKind : std::uint8_t {
  Publication = 0,
  Layouts = 1,
  Drawings = 2,
  SheetLinks = 3,
  LinkTargets = 4,
  SheetElements = 5,
};

struct Projection {
  std::string text;                   // the selected XML
  std::vector<ByteRange> drawings;    // Drawings: each record's start tag through its end tag
};

inline constexpr std::uint64_t kEventInput = 2'097'152;
inline constexpr std::uint64_t kEventLimit = 16'000'000;
inline constexpr std::size_t kMaxDrawings = 512;

// Reads a member straight from the source, polling `cancelled` before every
// event and every read; failures after opening carry the member's path.
[[nodiscard]] Result<Projection> member(source::ReadAt& source, const Member& member, ProjectionKind kind,
                                        const CancelCheck& cancelled);
// The same scan over bytes already in memory.
[[nodiscard]] Result<Projection> bytes(std::string_view bytes, ProjectionKind kind);

}  // namespace stream
}  // namespace vornet::bimx::xml
