#pragma once
// The full parse: header and admitted bytes into the decoded model, VFF path
// and the legacy entry.
#include <set>

#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/header.hpp"
#include "vornet-skp/parse_error.hpp"
#include "vornet-skp/zip.hpp"

namespace vornet_skp::decode {

struct CurrentStyle {
  std::string chosen_name;
  std::string named_style;
  bool flag = false;
};

parse_error::ParseResult<decoded::RawParsed> full_parse(const header::Header& header, zip::ExtractContext& context);

std::set<decoded::Id> read_environments(const std::vector<decoded::RawPage>& pages,
                                        const std::optional<decoded::Id>& active);

// The current style of a 518 [0602] record's payload, updating `style`.
void read_current_style(Bytes payload, CurrentStyle& style);

}  // namespace vornet_skp::decode
