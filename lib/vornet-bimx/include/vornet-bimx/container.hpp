#pragma once
// The BXPK container: a trailer and an index of named members at the end of a
// byte range, with members that may themselves be BXPK containers. The walk
// turns a package into one flat member list under fixed limits.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vornet-bimx/member.hpp"
#include "vornet-bimx/source.hpp"

namespace vornet::bimx::container {

inline constexpr std::uint64_t kTrailerSize = 16;
inline constexpr std::uint64_t kRecordMin = 69;
inline constexpr std::uint32_t kMaxMembersPerContainer = 100'000;
inline constexpr std::uint64_t kMaxIndexSize = 8'388'608;
inline constexpr std::uint64_t kIndexBudget = 16'777'216;
inline constexpr std::size_t kMaxPathNames = 8;
inline constexpr std::size_t kMaxMembers = 100'000;
inline constexpr std::uint32_t kMaxNameLength = 1'024;
// Bytes of member path text the member list of one walk may hold. Every member
// carries the names of the containers around it, so deep nesting multiplies
// the names of a small index: without a bound, a few megabytes of package
// would become hundreds of megabytes of paths. Published packages hold far
// less (short names, one level of nesting).
inline constexpr std::uint64_t kPathBudget = 16'777'216;

// The error of the index parser; one made from a bare message is Malformed.
struct ParseError {
  std::string message;
  IssueKind kind = IssueKind::Malformed;
  [[nodiscard]] Issue issue() const { return error::make(kind, message); }
};

// Cursor readers consuming from the front of `cursor`; "truncated binary field"
// when too few bytes remain.
using Cursor = std::span<const std::uint8_t>;
[[nodiscard]] std::expected<std::uint32_t, ParseError> number(Cursor& cursor);
[[nodiscard]] std::expected<std::uint64_t, ParseError> size(Cursor& cursor);
[[nodiscard]] std::expected<Cursor, ParseError> take(Cursor& cursor, std::size_t n);

// Most bytes one read of the walk spans: neighbouring small members share one
// read of up to this size, and a nested container this small is read whole.
inline constexpr std::uint64_t kEndsWindow = 65'536;
// Most payload bytes the walk keeps for its caller in one inspection.
inline constexpr std::uint64_t kKeptBytes = 8'388'608;

// The payloads of small XML members that the walk held in memory anyway (each
// lay wholly inside a read of its neighbours), by member index, so that reading
// one of them next costs no second read of the source. The bytes were read
// between two checks of the source like any other.
struct KeptPayloads {
  std::vector<std::pair<std::size_t, source::Bytes>> by_member;  // ascending member index
  std::uint64_t bytes = 0;

  // Hands over the payload of member `index`, or nothing when it was not kept
  // (or was handed over before).
  [[nodiscard]] std::optional<source::Bytes> take(std::size_t index);
  // Forgets the payloads of members from `index` on (members dropped again).
  void drop_from(std::size_t index);
};

// The member list of a BXPK source, or the first fatal issue. With `kept`, the
// small XML payloads met on the way are kept there.
[[nodiscard]] Result<std::vector<Member>> inspect_source(source::ReadAt& source, KeptPayloads* kept = nullptr);

// Walks the container [start, end) whose own path is `path`, appending to
// `members` and spending `index_budget`.
[[nodiscard]] Status visit(source::ReadAt& source, std::uint64_t start, std::uint64_t end, Path& path,
                           std::vector<Member>& members, std::uint64_t& index_budget, KeptPayloads* kept = nullptr);

}  // namespace vornet::bimx::container
