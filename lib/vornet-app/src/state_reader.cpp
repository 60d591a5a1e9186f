#include "state_reader.hpp"

#include "vornet-app/persistence.hpp"
#include "vornet-base/json.hpp"

namespace vornet::app::persistence {

std::expected<nlohmann::json, std::string> read_state_json(std::string_view text) {
  json::Limits limits;
  limits.max_bytes = kDocumentLimit;
  limits.max_depth = kNestingLimit;
  limits.max_array_elements = kArrayLimit;
  limits.max_object_members = kObjectLimit;
  limits.duplicates = json::Duplicates::Refuse;
  limits.integers_only = true;
  auto value = json::parse_sorted(text, limits);
  if (value) return std::move(*value);
  switch (value.error().kind) {
    case json::ErrorKind::TooLarge: return std::unexpected(std::string("State document exceeds size limit"));
    case json::ErrorKind::TooDeep: return std::unexpected(std::string("State nesting exceeds limit"));
    case json::ErrorKind::ArrayTooLong: return std::unexpected(std::string("State array exceeds limit"));
    case json::ErrorKind::ObjectTooLarge:
    case json::ErrorKind::DuplicateKey:
      return std::unexpected(std::string("Duplicate key or state object exceeds limit"));
    case json::ErrorKind::NotInteger:
      return std::unexpected(std::string("Non-integer or oversized JSON number; original protected"));
    default: return std::unexpected(value.error().text());
  }
}

}  // namespace vornet::app::persistence
