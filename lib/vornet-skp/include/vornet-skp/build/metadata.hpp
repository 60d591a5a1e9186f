#pragma once
// Naming rules of component placements and the error of scene building.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/parse_error.hpp"

namespace vornet_skp::prepare::metadata {

using DictionaryTexts = std::map<std::string, std::map<std::string, std::string>>;

// A parse error at the scene-building stage carrying the decoded error as cause.
SkpParseError build_error(decoded::Error error);
// A scene-building error without cause.
SkpParseError scene_error(std::string message);

std::optional<std::string> name_override(const decoded::RawInstance& instance);
std::string instance_layer(const decoded::RawParsed& model, const decoded::RawInstance& instance,
                           std::string_view parent_layer);
bool is_generic_definition_name(std::string_view name);
DictionaryTexts scene_dictionaries(const decoded::RawInstance& instance);

}  // namespace vornet_skp::prepare::metadata
