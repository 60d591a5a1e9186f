/*
 * Reads section planes and the shadow time out of tagged records. The flat-tree collect does the
 * work for planes, and the TlvNode overload builds a one-node tree and hands it over; planes are
 * appended, so entries already in the target stay. The time reader walks two record levels down to
 * a 4-byte count and turns it into a civil date. A framing error is treated like the end of the
 * sequence it occurs in.
 */
#include "decode/vff/sections_shadow.hpp"

#include <cmath>

#include "le.hpp"
#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::decode::vff {

std::optional<std::int64_t> short_id(Bytes payload) {
  if (payload.empty() || payload.size() > 8) return std::nullopt;
  std::uint64_t v = 0;
  // Bytes 2C 01 give 300. Short payloads are not sign-extended: a single FF is 255, while eight FF
  // bytes are -1.
  for (std::size_t i = 0; i < payload.size(); ++i) v |= static_cast<std::uint64_t>(payload[i]) << (8 * i);
  return static_cast<std::int64_t>(v);
}

}  // namespace vornet_skp::decode::vff

namespace vornet_skp::decode::vff::sections {

using records::first_field;

void collect(const flat::Node& node, std::vector<vornet_skp::sections::SectionPlane>& target) {
  std::optional<std::int64_t> active;
  // The active id is found in a pass of its own, so it may stand before or after the planes. The
  // first 9413 decides, even when its payload gives no id.
  for (const flat::Node& child : flat::children(node)) {
    if (child.is(flat::tag("9413"))) {
      active = short_id(child.payload());
      break;
    }
  }
  for (const flat::Node& child : flat::children(node)) {
    if (!child.is(flat::tag("9313"))) continue;
    records::Records it(child.payload(), 0);
    for (;;) {
      auto r = it.next();
      if (!r || !*r) break;
      if ((*r)->tag.as_str() != "5C44") continue;
      const Bytes candidate = (*r)->payload;
      auto plane = first_field(candidate, "5D44");
      if (!plane || plane->size() != 32) continue;
      std::array<double, 4> abcd{le::f64(*plane, 0), le::f64(*plane, 8), le::f64(*plane, 16), le::f64(*plane, 24)};
      bool finite = true;
      for (double v : abcd) finite = finite && std::isfinite(v);
      // A plane needs finite numbers and a non-zero normal; the fourth value may be zero.
      if (!finite || (abcd[0] == 0 && abcd[1] == 0 && abcd[2] == 0)) continue;
      vornet_skp::sections::SectionPlane out;
      out.plane = abcd;
      if (auto element = first_field(candidate, "D007")) {
        if (auto identity = first_field(*element, "DC05")) {
          if (auto id = first_field(*identity, "DE05")) out.id = short_id(*id);
        }
        if (auto flags = first_field(*element, "D307"); flags && !flags->empty()) out.hidden = ((*flags)[0] & 1) != 0;
      }
      if (auto name = first_field(candidate, "5E44")) out.name = decoded::text(*name);
      if (auto label = first_field(candidate, "5F44")) out.label = decoded::text(*label);
      // Both ids must exist, so a plane without an id is not marked active when the active id is
      // missing too.
      out.active = active && out.id && *active == *out.id;
      target.push_back(std::move(out));
    }
  }
}

void collect(const TlvNode& node, std::vector<vornet_skp::sections::SectionPlane>& target) {
  flat::Tree tree;
  tree.assign(std::span<const TlvNode>(&node, 1));
  collect(tree.root(), target);
}

}  // namespace vornet_skp::decode::vff::sections

namespace vornet_skp::decode::vff::shadow {

std::optional<decoded::LocalDateTime> from_unix_seconds(std::uint32_t seconds) {
  const std::int64_t days = seconds / 86'400;
  const std::int64_t rest = seconds % 86'400;
  // Civil-from-days over eras of 146,097 days counted from 0000-03-01.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;
  // The three corrections take out leap days. Day 951,782,400 / 86,400 = 11,016 gives era 4 and
  // doe 146,096, hence yoe 145,999 / 365 = 399; without the last term it would be 400. Then doy is
  // 365, mp 11, and the result 2000-02-29.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March, which puts the leap day at the end of the counted year; January and
  // February therefore belong to the next civil year.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return decoded::LocalDateTime::valid(static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                                       static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(rest / 3600),
                                       static_cast<std::uint8_t>(rest % 3600 / 60), static_cast<std::uint8_t>(rest % 60));
}

std::optional<decoded::LocalDateTime> time(Bytes payload) {
  records::Records outer(payload, 0);
  for (;;) {
    auto r = outer.next();
    // The first 9065 decides: if it holds no 9165, a later 9065 is not tried.
    if (!r || !*r) return std::nullopt;
    if ((*r)->tag.as_str() != "9065") continue;
    records::Records inner((*r)->payload, 0);
    for (;;) {
      auto c = inner.next();
      if (!c || !*c) return std::nullopt;
      if ((*c)->tag.as_str() != "9165") continue;
      if ((*c)->payload.size() != 4) return std::nullopt;
      return from_unix_seconds(le::u32((*c)->payload, 0));
    }
  }
}

}  // namespace vornet_skp::decode::vff::shadow
