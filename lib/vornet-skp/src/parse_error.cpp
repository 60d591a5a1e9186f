#include "vornet-skp/parse_error.hpp"

#include <fmt/format.h>

namespace vornet_skp::parse_error {

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Header: return "header";
    case Stage::ZipExtract: return "zip_extract";
    case Stage::TlvWalk: return "tlv_walk";
    case Stage::LegacyWalk: return "legacy_walk";
    case Stage::LegacyDefs: return "legacy_defs";
    case Stage::BuildScene: return "build_scene";
  }
  return "header";
}

SkpParseError::SkpParseError(std::string message) : record_(std::make_unique<ParseErrorRecord>()) {
  record_->message = std::move(message);
}

SkpParseError&& SkpParseError::with_cause(zip::ZipError cause) && {
  record_->cause = std::make_shared<const Cause>(cause);
  return std::move(*this);
}

SkpParseError&& SkpParseError::with_cause(decoded::Error cause) && {
  record_->cause = std::make_shared<const Cause>(std::move(cause));
  return std::move(*this);
}

SkpParseError&& SkpParseError::with_stage(Stage stage) && {
  record_->stage = stage;
  return std::move(*this);
}

std::string SkpParseError::display() const {
  std::string out = record_->message;
  if (record_->stage) out += fmt::format(" | stage={}", stage_name(*record_->stage));
  if (record_->record_index && record_->record_count) {
    out += fmt::format(" | record={}/{}", *record_->record_index, *record_->record_count);
  }
  if (record_->tag) out += fmt::format(" | tag={}", *record_->tag);
  if (record_->offset) out += fmt::format(" | offset=0x{:x}", *record_->offset);
  if (record_->definition_id) out += fmt::format(" | definitionId={}", *record_->definition_id);
  return out;
}

}  // namespace vornet_skp::parse_error
