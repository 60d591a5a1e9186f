#pragma once
// The detailed error of the decoders: a message with the stage, record, tag,
// offset and definition where the failure happened, and its cause.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vornet-skp/decoded/error.hpp"
#include "vornet-skp/zip.hpp"

namespace vornet_skp::parse_error {

enum class Stage : std::uint8_t {
  Header = 0,
  ZipExtract = 1,
  TlvWalk = 2,
  LegacyWalk = 3,
  LegacyDefs = 4,
  BuildScene = 5,
};

std::string_view stage_name(Stage stage);

using Cause = std::variant<zip::ZipError, decoded::Error>;

struct ParseErrorRecord {
  std::string message;
  std::optional<Stage> stage;
  std::optional<std::uint64_t> record_index;
  std::optional<std::uint64_t> record_count;
  std::optional<std::string> tag;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> definition_id;
  std::shared_ptr<const Cause> cause;
};

// An owned handle to one heap record, cheap to move through results.
class SkpParseError {
 public:
  explicit SkpParseError(std::string message);

  SkpParseError&& with_cause(zip::ZipError cause) &&;
  SkpParseError&& with_cause(decoded::Error cause) &&;
  SkpParseError&& with_stage(Stage stage) &&;

  ParseErrorRecord& operator*() { return *record_; }
  const ParseErrorRecord& operator*() const { return *record_; }
  ParseErrorRecord* operator->() { return record_.get(); }
  const ParseErrorRecord* operator->() const { return record_.get(); }

  // The message, then " | stage=..", " | record=i/n", " | tag=..", " | offset=0x..", " | definitionId=..".
  [[nodiscard]] std::string display() const;

 private:
  std::unique_ptr<ParseErrorRecord> record_;
};

template <typename T>
using ParseResult = std::expected<T, SkpParseError>;

}  // namespace vornet_skp::parse_error

namespace vornet_skp {
using parse_error::SkpParseError;
}
