/*
 * Parses tagged, length-prefixed records into named dictionaries of typed values.
 * read_dictionaries pairs a name record with the payload of the record after it; read_entries
 * pairs keys with values inside that payload; attribute_value decodes one value and calls itself
 * for array elements. One depth count is handed along through these calls, so nesting of every
 * kind shares a single limit. Nothing here reports an error: unreadable input ends its own level
 * or becomes a default-constructed value.
 */
#include "attributes.hpp"

#include <array>
#include <cstring>

#include "decode/vff/records.hpp"
#include "le.hpp"
#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::decode::vff::attributes {

namespace {
constexpr std::uint32_t kMaxDepth = 64;
using records::Records;
using PA = ParsedAttribute;

decoded::Vector triple(Bytes b) { return {le::f64(b, 0), le::f64(b, 8), le::f64(b, 16)}; }
}  // namespace

bool is_dictionary_container(std::string_view tag) {
  static constexpr std::array<std::string_view, 8> kTags = {"DD05", "B036", "B136", "B236",
                                                             "B336", "B536", "A438", "AE38"};
  for (auto t : kTags) {
    if (t == tag) return true;
  }
  return false;
}

void read_dictionaries(Bytes bytes, AttributeDictionaries& result, std::uint32_t depth) {
  if (depth > kMaxDepth) return;
  Records it(bytes, 0);
  auto current = it.next();
  while (current && *current) {
    const records::Record r = **current;
    const auto tag = r.tag.as_str();
    if (tag == "B436") {
      std::string name = decoded::text(r.payload);
      auto following = it.next();
      if (!following || !*following) {
        // A name with no readable record after it still produces a dictionary, an empty one, which
        // replaces an earlier one of that name.
        result[name] = AttributeDictionary{};
        return;
      }
      AttributeDictionary entries;
      read_entries((*following)->payload, entries, depth + 1);
      result[name] = std::move(entries);
      current = following;  // examined like any other record
      continue;
    }
    if (is_dictionary_container(tag)) read_dictionaries(r.payload, result, depth + 1);
    current = it.next();
  }
}

void read_entries(Bytes bytes, AttributeDictionary& entries, std::uint32_t depth) {
  if (depth > kMaxDepth || bytes.size() < 6) return;
  // The key waiting for its value. A438 counts as a value only while a key waits; without one it
  // falls through to the container branch and is searched for entries, which is why the order of
  // the tests matters.
  std::string pending;
  Records it(bytes, 0);
  for (;;) {
    auto r = it.next();
    if (!r || !*r) return;
    const auto tag = (*r)->tag.as_str();
    if (tag == "B636") {
      pending = decoded::text((*r)->payload);
    } else if (tag == "A438" && !pending.empty()) {
      entries[pending] = attribute_value((*r)->payload, depth + 1);
      pending.clear();
    } else if (is_dictionary_container(tag)) {
      read_entries((*r)->payload, entries, depth + 1);
    }
  }
}

ParsedAttribute attribute_value(Bytes bytes, std::uint32_t depth) {
  if (depth > kMaxDepth || bytes.size() < 6) return PA{};
  Records it(bytes, 0);
  auto first = it.next();
  if (!first || !*first) return PA{};
  // Only the first record decides the value, and its size must match its tag: an A738 of 2 bytes
  // yields the default value.
  const Bytes p = (*first)->payload;
  const auto tag = (*first)->tag.as_str();
  if (tag == "AD38") return PA{PA::Text{decoded::text(p)}};
  if (tag == "AA38" && p.size() == 1) return PA{PA::Boolean{p[0] != 0}};
  if (tag == "A738" && p.size() == 4) {
    // Going through int32 keeps the sign: FF FF FF FF becomes -1, not 4294967295.
    return PA{PA::Integer{static_cast<std::int64_t>(static_cast<std::int32_t>(le::u32(p, 0)))}};
  }
  if (tag == "A938" && p.size() == 8) return PA{PA::Real{le::f64(p, 0)}};
  if (tag == "AF38" && p.size() == 8) return PA{PA::SecondReal{le::f64(p, 0)}};
  if (tag == "B438" && p.size() == 24) return PA{PA::Triple{triple(p)}};
  if (tag == "B538" && p.size() == 24) return PA{PA::SecondTriple{triple(p)}};
  if (tag == "AE38") {
    PA::Array array;
    Records elements(p, 0);
    for (;;) {
      auto e = elements.next();
      if (!e || !*e) break;
      if ((*e)->tag.as_str() == "A438") array.value.push_back(attribute_value((*e)->payload, depth + 1));
    }
    return PA{std::move(array)};
  }
  return PA{};
}

}  // namespace vornet_skp::decode::vff::attributes
