/*
 * Handles the JSON envelope that stored state shares: a store name, a schema version and a data
 * object. decode checks a text and sorts it into current, older or newer, and current narrows that
 * to an exact version match. envelope builds the shape that decode reads, and merge_changes
 * carries edits from one copy of a document into another.
 */
#include "vornet-app/persistence.hpp"

#include <fmt/format.h>

#include "state_reader.hpp"

namespace vornet::app::persistence {

namespace {
using Fail = std::unexpected<std::string>;
constexpr std::string_view kInvalidSchema = "Invalid state schema or payload";
}  // namespace

// The size is checked before parsing, so an oversized text costs no parse. The store name is
// checked before the version, since a version means nothing for another store's document.
std::expected<Decoded, std::string> decode(std::string_view text, std::string_view store,
                                           std::uint64_t expected_version) {
  if (text.size() > kDocumentLimit) return Fail(std::string("State document exceeds size limit"));
  auto value = read_state_json(text);
  if (!value) return Fail(value.error());
  Json& doc = *value;

  const auto store_it = doc.is_object() ? doc.find("store") : doc.end();
  if (store_it == doc.end() || !store_it->is_string() || store_it->get_ref<const std::string&>() != store) {
    return Fail(std::string("Invalid state store identifier"));
  }
  const auto version_it = doc.find("schema_version");
  // A non-negative number held as a signed integer is accepted too; a negative one must be refused
  // here, as it would wrap to a huge version below.
  if (version_it == doc.end() || !(version_it->is_number_unsigned() ||
                                   (version_it->is_number_integer() && version_it->get<std::int64_t>() >= 0))) {
    return Fail(std::string(kInvalidSchema));
  }
  const auto version = version_it->get<std::uint64_t>();
  const auto data_it = doc.find("data");
  const bool data_object = data_it != doc.end() && data_it->is_object();
  // Tested before the data, whose shape a newer schema may have changed. With 3 expected, version
  // 4 without data gives Newer, while version 2 without data is an error.
  if (version > expected_version) return Newer{version};
  if (version == 0 || !data_object) return Fail(std::string(kInvalidSchema));
  if (version == expected_version) return Current{std::move(doc)};
  return Older{std::move(doc)};
}

std::expected<Json, std::string> current(std::string_view text, std::string_view store,
                                         std::uint64_t expected_version) {
  auto decoded = decode(text, store, expected_version);
  if (!decoded) return Fail(decoded.error());
  if (auto* c = std::get_if<Current>(&*decoded)) return std::move(c->document);
  if (std::holds_alternative<Older>(*decoded)) {
    return Fail(fmt::format("Older {} schema requires an explicit conversion", store));
  }
  return Fail(fmt::format("Newer {} schema {}; temporary session values only; original protected", store,
                          std::get<Newer>(*decoded).version));
}

Json envelope(std::string_view store, std::uint64_t version, Json data) {
  Json doc = Json::object();
  doc["store"] = std::string(store);
  doc["schema_version"] = version;
  doc["data"] = std::move(data);
  return doc;
}

// Applies to target only what differs between base and edited, key by key. With base {a:1, b:2},
// edited {a:1, b:3} and target {a:9, b:2, c:4}, the result is {a:9, b:3, c:4}. A key missing from
// edited is not removed from target.
void merge_changes(const Json& base, const Json& edited, Json& target) {
  if (base.is_object() && edited.is_object() && target.is_object()) {
    for (const auto& [key, value] : edited.items()) {
      const auto in_base = base.find(key);
      if (in_base != base.end() && *in_base == value) continue;
      const auto in_target = target.find(key);
      if (in_base != base.end() && in_target != target.end()) {
        merge_changes(*in_base, value, *in_target);
      } else {
        target[key] = value;
      }
    }
    return;
  }
  // Anything but three objects, arrays included, is replaced whole.
  if (base != edited) target = edited;
}

// Invalid UTF-8 is replaced rather than thrown on.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace vornet::app::persistence
