#pragma once
// The error value every public operation of the SketchUp reader returns.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornet_skp {

using Bytes = std::span<const std::uint8_t>;
using ByteBuf = std::vector<std::uint8_t>;

// Polled between stages and inside long loops; true asks the reader to stop.
// An empty callback never cancels.
using Cancel = std::function<bool()>;

inline bool cancelled(const Cancel& cancel) { return cancel && cancel(); }

enum class SkpErrorKind : std::uint8_t {
  NotSketchUp = 0,
  Unsupported = 1,
  Malformed = 2,
  ResourceLimit = 3,
  Io = 4,
  SourceChanged = 5,
  Cancelled = 6,
  Internal = 7,
};

std::string_view kind_name(SkpErrorKind kind);

struct SkpError {
  std::string message;
  SkpErrorKind kind = SkpErrorKind::Internal;
};

template <typename T>
using SkpResult = std::expected<T, SkpError>;

inline constexpr std::string_view kReadingCancelled = "SketchUp reading cancelled";

}  // namespace vornet_skp
