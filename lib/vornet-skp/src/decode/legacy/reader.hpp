#pragma once
// The primitive reader of the legacy object stream: bounds-checked little-endian
// values, serialised Unicode strings, object tags, bitmap payloads and typed
// attribute values, plus the searches that step over filler before a count.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vornet-skp/decoded/error.hpp"
#include "vornet-skp/decoded/records.hpp"
#include "vornet-skp/error.hpp"

namespace vornet_skp::decode::legacy {

// Propagates the error of a fallible call.
#define LEGACY_TRY(expr)                                                        \
  do {                                                                          \
    if (auto legacy_try_ = (expr); !legacy_try_)                                \
      return std::unexpected(std::move(legacy_try_).error());                   \
  } while (false)
#define LEGACY_LET(var, expr)                                                   \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

inline constexpr const char* kReadExceeds = "binary read exceeds buffer";
inline constexpr const char* kTruncated = "legacy archive truncated";
// Format word of a bitmap record that holds a JPEG file.
inline constexpr std::uint32_t kJpegDib = 1;

inline std::unexpected<decoded::Error> runtime(std::string message) {
  return decoded::fail(decoded::ErrorKind::Runtime, std::move(message));
}
inline std::unexpected<decoded::Error> out_of_range(std::string message) {
  return decoded::fail(decoded::ErrorKind::OutOfRange, std::move(message));
}

}  // namespace vornet_skp::decode::legacy

namespace vornet_skp::decode::legacy::reader {

using decoded::Result;
using decoded::records::ParsedAttribute;

struct ObjectTag {
  enum class Kind : std::uint8_t { Null, NewClass, ClassRef, ObjectRef };
  Kind kind = Kind::Null;
  std::uint32_t index = 0;
};

// UTF-16LE to UTF-8; surrogate pairs combined, unpaired ones become U+FFFD.
std::string decode_utf16le(Bytes units);

class ArchiveCursor {
 public:
  ArchiveCursor() = default;
  explicit ArchiveCursor(Bytes bytes, std::uint64_t position = 0) : bytes_(bytes), pos_(position) {}

  [[nodiscard]] Bytes bytes() const { return bytes_; }
  [[nodiscard]] std::uint64_t length() const { return bytes_.size(); }
  [[nodiscard]] std::uint64_t position() const { return pos_; }
  void set_position(std::uint64_t p) { pos_ = p; }
  [[nodiscard]] std::uint64_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }

  Result<std::uint16_t> u16();
  Result<std::uint32_t> u32();
  Result<double> f64();
  Result<decoded::Vector> vec3();
  Result<std::vector<double>> f64s(std::size_t n);
  Result<Bytes> raw(std::uint64_t n);
  Result<void> skip(std::uint64_t n);
  Result<std::uint8_t> byte();  // one byte; short: "legacy archive truncated"
  [[nodiscard]] bool marker() const;
  Result<std::string> utf16();
  Result<ObjectTag> object_tag();
  // A bitmap record: its format word, byte length and bytes; a JPEG (format 1)
  // is followed by the 32-bit quality it was encoded with.
  Result<Bytes> dib_payload();
  Result<void> skip_camera_payload(std::int32_t version);
  Result<ParsedAttribute> attr_value_depth(std::uint8_t type, unsigned depth);

 private:
  Bytes bytes_;
  std::uint64_t pos_ = 0;
};

// Peeks without bounds surprises: callers check sizes first.
inline std::uint16_t peek16(Bytes b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t peek32(Bytes b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// True when the bytes at `at` are FF FE FF (and fit).
inline bool string_marker_at(Bytes b, std::uint64_t at) {
  return at <= b.size() && b.size() - at >= 3 && b[at] == 0xFF && b[at + 1] == 0xFE && b[at + 2] == 0xFF;
}
// True when a class declaration FF FF, schema, length and `name` starts at `at`.
bool class_declaration_at(Bytes b, std::uint64_t at, std::string_view name);

}  // namespace vornet_skp::decode::legacy::reader

namespace vornet_skp::decode::legacy::filler {

using Plausible = std::function<bool(std::uint64_t)>;

std::optional<std::uint64_t> empty_marker_end(Bytes bytes, std::uint64_t position);
// `lead` is the number of bytes between the empty string and the first 32-bit
// field of the run (see Archive::layer_folder_lead).
std::optional<std::pair<std::uint32_t, std::uint64_t>> find_count(Bytes bytes, std::uint64_t position,
                                                                 std::uint32_t maximum, const Plausible& plausible,
                                                                 std::uint64_t lead = 1);
std::optional<std::uint64_t> find_empty_root(Bytes bytes, std::uint64_t position, std::uint64_t lead = 1);

}  // namespace vornet_skp::decode::legacy::filler
