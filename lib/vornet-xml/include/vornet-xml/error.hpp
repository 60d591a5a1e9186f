#pragma once
// The one error value of the XML readers: what went wrong (kind), a readable
// sentence, and where in the input it happened when that is known.
#include <cstdint>
#include <optional>
#include <string>

namespace vornet::xml {

enum class ErrorKind : std::uint8_t {
  Malformed,      // the text breaks XML or the accepted subset of it
  Unsupported,    // valid XML that the readers refuse (DTDs, other versions, custom entities)
  ResourceLimit,  // a byte, token, node, depth, name or attribute budget
  WorkLimit,      // too many events or selected records
  Input,          // the byte input under a pull reader failed
};

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct Error {
  ErrorKind kind = ErrorKind::Malformed;
  std::string message;
  std::optional<ByteRange> range;
};

[[nodiscard]] Error make_error(ErrorKind kind, std::string message,
                               std::optional<ByteRange> range = std::nullopt);

[[nodiscard]] const char* kind_name(ErrorKind kind);

}  // namespace vornet::xml
