#pragma once
// The catalogs compiled into the program: one Fluent source per interface
// language, in the fixed order that every walk of the table follows.
#include <span>
#include <string_view>

namespace vornet::localization::resources {

struct Catalog {
  std::string_view code;    // language tag
  std::string_view name;    // the language's own name
  std::string_view source;  // the whole Fluent resource, UTF-8; empty when not built in
};

// The 19 catalogs: en, de, ja, fr, es, pt-BR, it, hu, ru, pl, cs, zh-CN, nl,
// tr, ko, zh-TW, sv, fi, el.
std::span<const Catalog> catalogs();

// True when the catalog of `code` is built in with a non-empty source.
bool has_catalog(std::string_view code);

}  // namespace vornet::localization::resources
