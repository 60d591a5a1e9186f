#pragma once
// The one problem value of every BIMx reader: a kind, the member path it
// concerns, an optional byte range, a short English message and the part of a
// sheet entry it concerns. Returned as an error or collected as a warning.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vornet-base/cancel.hpp"

namespace vornet::bimx {

enum class IssueKind : std::uint8_t {
  Cancelled = 0,
  Io = 1,
  SourceChanged = 2,
  Missing = 3,
  Ambiguous = 4,
  Malformed = 5,
  Unsupported = 6,
  WorkLimit = 7,
  ResourceLimit = 8,
  Internal = 9,
};

enum class IssueConcern : std::uint8_t { General = 0, Layout = 1, Preview = 2, Package = 3 };

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

using Path = std::vector<std::string>;

struct Issue {
  std::optional<ByteRange> range;
  Path path;
  std::string message;
  IssueConcern concern = IssueConcern::General;
  IssueKind kind = IssueKind::Internal;

  friend bool operator==(const Issue&, const Issue&) = default;
};

template <class T>
using Result = std::expected<T, Issue>;
using Status = std::expected<void, Issue>;

// The kind's name as written in the enumeration.
[[nodiscard]] const char* kind_name(IssueKind kind);

// "Malformed at [\"a\", \"b\"] Some(1..2): message"
[[nodiscard]] std::string to_string(const Issue& issue);

// Whether the kind describes the request or the source as a whole (cancellation,
// read failure, changed source): such an issue always ends the operation.
[[nodiscard]] constexpr bool is_fatal(IssueKind kind) {
  return kind == IssueKind::Cancelled || kind == IssueKind::Io || kind == IssueKind::SourceChanged;
}

namespace error {

[[nodiscard]] Issue make(IssueKind kind, std::string message);
// The same issue with `path` set, unless it already names one.
[[nodiscard]] Issue at(Issue issue, const Path& path);
[[nodiscard]] inline std::unexpected<Issue> fail(IssueKind kind, std::string message) {
  return std::unexpected(make(kind, std::move(message)));
}

}  // namespace error

namespace operation {

// Polls the cancellation check once; a true answer gives Cancelled with `message`.
[[nodiscard]] Status check_cancelled(const CancelCheck& cancelled, const char* message);

}  // namespace operation

}  // namespace vornet::bimx
