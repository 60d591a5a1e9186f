/*
 * Turns the raw attributes, layer and names of an instance into what the placement walk stores on
 * its nodes, and wraps failures as parse errors of the scene-building stage. The functions keep no
 * state and only read the decoded model.
 */
#include "vornet-skp/build/metadata.hpp"

#include <array>

#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::prepare::metadata {

namespace {
bool reserved(std::string_view name) { return name == "SU_InstanceSet" || name == "dynamic_attributes"; }
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

SkpParseError build_error(decoded::Error error) {
  std::string message = error.message;
  return SkpParseError(std::move(message)).with_stage(parse_error::Stage::BuildScene).with_cause(std::move(error));
}

SkpParseError scene_error(std::string message) {
  return SkpParseError(std::move(message)).with_stage(parse_error::Stage::BuildScene);
}

// Within one dictionary "name" wins over "label" and "label" over "code". An empty value does not
// end the search: the next key, then the next dictionary, is tried.
std::optional<std::string> name_override(const decoded::RawInstance& instance) {
  static constexpr std::array<std::string_view, 3> kKeys{"name", "label", "code"};
  for (const auto& [name, dictionary] : instance.attribute_dictionaries) {
    if (reserved(name)) continue;
    for (const std::string_view key : kKeys) {
      const auto found = dictionary.find(std::string(key));
      if (found == dictionary.end()) continue;
      std::string text = found->second.text();
      if (!text.empty()) return text;
    }
  }
  return std::nullopt;
}

// The layer field holds either a name or a decimal id. An empty field or an id missing from
// layer_ids falls back to the parent's layer; text that is not a number is returned as the name
// itself.
std::string instance_layer(const decoded::RawParsed& model, const decoded::RawInstance& instance,
                           std::string_view parent_layer) {
  if (instance.layer.empty()) return std::string(parent_layer);
  const auto id = decoded::strconv::decimal_integer(instance.layer);
  if (!id) return instance.layer;
  const auto found = model.layer_ids.find(*id);
  return found != model.layer_ids.end() ? found->second : std::string(parent_layer);
}

// Matches "Group" or "Component", optional digits, "#" and at least one digit, to the end of the
// text. "Group#1" and "Component12#3" match; "Group12", "Group#" and "Group#1a" do not, so they
// remain usable as display names.
bool is_generic_definition_name(std::string_view name) {
  if (name.size() <= 4) return false;
  std::string_view rest;
  if (name.starts_with("Group")) {
    rest = name.substr(5);
  } else if (name.starts_with("Component")) {
    rest = name.substr(9);
  } else {
    return false;
  }
  std::size_t i = 0;
  while (i < rest.size() && digit(rest[i])) ++i;
  if (i >= rest.size() || rest[i] != '#') return false;
  ++i;
  if (i >= rest.size()) return false;
  for (; i < rest.size(); ++i) {
    if (!digit(rest[i])) return false;
  }
  return true;
}

DictionaryTexts scene_dictionaries(const decoded::RawInstance& instance) {
  DictionaryTexts out;
  for (const auto& [name, dictionary] : instance.attribute_dictionaries) {
    if (reserved(name)) continue;
    out.emplace(name, decoded::records::stringify_attr_dict(&dictionary));
  }
  return out;
}

}  // namespace vornet_skp::prepare::metadata
