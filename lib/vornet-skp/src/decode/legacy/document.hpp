#pragma once
// The full parse of legacy files: the walk's objects into the decoded model.
#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/header.hpp"
#include "vornet-skp/parse_error.hpp"
#include "vornet-skp/zip.hpp"

namespace vornet_skp::decode::legacy::document {

parse_error::ParseResult<decoded::RawParsed> parse(const header::Header& header, zip::ExtractContext& context);

}  // namespace vornet_skp::decode::legacy::document
