#pragma once
// The one document form of the viewer's own state: {"store", "schema_version",
// "data"}, read strictly within fixed limits, and the three-way merge that lets a
// process save its changes into a file another process changed meanwhile.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vornet::app::persistence {

using Json = nlohmann::json;

inline constexpr std::size_t kDocumentLimit = 262'144;
inline constexpr std::size_t kNestingLimit = 16;
inline constexpr std::size_t kArrayLimit = 4096;
inline constexpr std::size_t kObjectLimit = 256;

struct Current {
  Json document;
};
struct Older {
  Json document;
};
struct Newer {
  std::uint64_t version;
};
using Decoded = std::variant<Current, Older, Newer>;

// Reads one state document for `store` at `expected_version`; a message on refusal.
std::expected<Decoded, std::string> decode(std::string_view text, std::string_view store,
                                           std::uint64_t expected_version);

// Like `decode`, but only a current document succeeds (its whole value).
std::expected<Json, std::string> current(std::string_view text, std::string_view store,
                                         std::uint64_t expected_version);

// {"data": data, "schema_version": version, "store": store}.
Json envelope(std::string_view store, std::uint64_t version, Json data);

// Applies the difference between `base` and `edited` to `target`, in place.
void merge_changes(const Json& base, const Json& edited, Json& target);

// Compact JSON text with object keys in ascending byte order; invalid UTF-8 in
// strings is replaced rather than refused.
std::string compact(const Json& value);

}  // namespace vornet::app::persistence
