#pragma once
// The XML side files of the container (materials, styles, environments), the
// environment references of "model.dat" and the unit text of "meta/meta.dat".
// Every reader is lenient: what cannot be read yields no record or a default.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/environments.hpp"
#include "vornet-skp/error.hpp"
#include "vornet-xml/document.hpp"

namespace vornet_skp::decode::vff::xml {

// A parsed document with the text it came from (style items quote source text).
struct Doc {
  std::string source;
  vornet::xml::Document tree;
};

std::optional<Doc> document(Bytes bytes);
std::optional<std::string> attr(const vornet::xml::Node& node, std::string_view name);

std::optional<std::pair<decoded::RawMaterial, std::string>> material(Bytes bytes);
std::optional<decoded::RawStyle> style(Bytes bytes);

struct EnvironmentSettings {
  std::string ibl_file_name;
  std::optional<vornet_skp::environments::Lighting> lighting;
};
std::optional<EnvironmentSettings> environment(Bytes bytes);

// The standard decimal syntax for 32-bit reals, the whole text matching.
std::optional<float> parse_f32(std::string_view text);
// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

}  // namespace vornet_skp::decode::vff::xml

namespace vornet_skp::decode::vff::environments {
void collect(Bytes payload, std::vector<decoded::RawEnvironment>& list, std::optional<std::int64_t>& active);
}

namespace vornet_skp::decode::vff::metadata {
std::optional<std::string> read_meta_units(Bytes bytes);
}
