/*
 * Implements the building blocks that decoders use to read Content: error texts, range-checked
 * primitives and the ways a choice between variants can be tagged. Each reader returns either the
 * value or a finished message, so callers pass errors on without adding to them. Names are passed
 * as a list, and a variant or member is identified by its index in it, which also serves as its
 * bit in the `required` and `seen` masks. The list order is therefore part of the contract with
 * the caller.
 */
#include "de.hpp"

#include <cmath>
#include <limits>

namespace vornet::control::de {

// Expects at least one name; unknown_variant and unknown_field handle an empty list themselves
// before calling it. Three names give "one of `a`, `b`, `c`".
std::string one_of(Names names) {
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ", ";
    out += "`";
    out += names[k];
    out += "`";
  }
  return out;
}

std::string invalid_type(const Content& found, std::string_view expected) {
  // `unexpected` here is the function that describes a Content, not std::unexpected.
  return "invalid type: " + unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view name, Names expected) {
  if (expected.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string unknown_field(std::string_view name, Names expected) {
  if (expected.empty()) return "unknown field `" + std::string(name) + "`, there are no fields";
  return "unknown field `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string in_sequence(std::size_t count) {
  return count == 1 ? std::string("1 element in sequence") : std::to_string(count) + " elements in sequence";
}

namespace {

// An unsigned integer of at most `max`, named `name` in messages.
Read<std::uint64_t> unsigned_up_to(const Content& v, std::uint64_t max, std::string_view name) {
  switch (v.type) {
    case Content::Type::Unsigned:
      if (v.u > max) return std::unexpected(invalid_value("integer `" + std::to_string(v.u) + "`", name));
      return v.u;
    // A negative number is the right type but out of range, so it is reported as an invalid value;
    // text or a fraction is an invalid type.
    case Content::Type::Signed:
      return std::unexpected(invalid_value("integer `" + std::to_string(v.i) + "`", name));
    default:
      return std::unexpected(invalid_type(v, name));
  }
}

// `max` must not be negative, since it is cast to unsigned for the comparison. Without that cast
// to a common type, a large `v.u` could not be compared correctly with a signed limit. For i32,
// 2147483648 arrives as Unsigned and fails here.
Read<std::int64_t> signed_within(const Content& v, std::int64_t min, std::int64_t max, std::string_view name) {
  switch (v.type) {
    case Content::Type::Unsigned:
      if (v.u > static_cast<std::uint64_t>(max))
        return std::unexpected(invalid_value("integer `" + std::to_string(v.u) + "`", name));
      return static_cast<std::int64_t>(v.u);
    case Content::Type::Signed:
      // There is no test against `max` because Content::from_signed stores only negative numbers
      // as Signed.
      if (v.i < min) return std::unexpected(invalid_value("integer `" + std::to_string(v.i) + "`", name));
      return v.i;
    default:
      return std::unexpected(invalid_type(v, name));
  }
}

}  // namespace

Read<std::uint64_t> u64(const Content& v) {
  return unsigned_up_to(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}
Read<std::uint64_t> usize(const Content& v) {
  // Read with the full 64-bit range whatever the platform's size_t; just the type name in messages
  // differs from u64.
  return unsigned_up_to(v, std::numeric_limits<std::uint64_t>::max(), "usize");
}
Read<std::uint32_t> u32(const Content& v) {
  auto r = unsigned_up_to(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return std::unexpected(r.error());
  return static_cast<std::uint32_t>(*r);
}
Read<std::int32_t> i32(const Content& v) {
  auto r = signed_within(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                         "i32");
  if (!r) return std::unexpected(r.error());
  return static_cast<std::int32_t>(*r);
}
Read<std::int64_t> i64(const Content& v) {
  return signed_within(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                       "i64");
}

float narrow(double v) {
  // Beyond the largest single-precision value plus half its step the nearest
  // value is an infinity; below that the conversion is defined and rounds.
  constexpr double limit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  // The limit itself is included: it lies halfway between the largest float, 2^128 - 2^104, and
  // 2^128, and such a tie rounds away to infinity. So 3.5e38 gives infinity, while 3.4e38 goes on
  // to the cast. NaN and infinities skip this branch and are cast directly.
  if (std::isfinite(v) && std::fabs(v) >= limit) return v < 0 ? -std::numeric_limits<float>::infinity()
                                                               : std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

Read<float> f32(const Content& v) {
  switch (v.type) {
    // Integers are accepted where a float is wanted, so 1 reads like 1.0. Above 2^24 a float
    // cannot hold every integer, and 16777217 becomes 16777216.
    case Content::Type::Unsigned: return static_cast<float>(v.u);
    case Content::Type::Signed: return static_cast<float>(v.i);
    case Content::Type::Float: return narrow(v.f);
    default: return std::unexpected(invalid_type(v, "f32"));
  }
}

Read<double> f64(const Content& v) {
  switch (v.type) {
    case Content::Type::Unsigned: return static_cast<double>(v.u);
    case Content::Type::Signed: return static_cast<double>(v.i);
    case Content::Type::Float: return v.f;
    default: return std::unexpected(invalid_type(v, "f64"));
  }
}

Read<bool> boolean(const Content& v) {
  if (v.type != Content::Type::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

Read<std::string> string(const Content& v) {
  if (v.type != Content::Type::String) return std::unexpected(invalid_type(v, "a string"));
  return v.text;
}

Read<void> require(Names names, std::uint64_t required, std::uint64_t seen) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Bit k stands for names[k], so at most 64 names can be handled. The first missing one in list
    // order is reported, regardless of the order in the document.
    const auto bit = std::uint64_t{1} << k;
    if ((required & bit) && !(seen & bit)) return std::unexpected(missing_field(names[k]));
  }
  return {};
}

Read<void> expect_map(const Content& v, std::string_view expecting) {
  if (!v.is_map()) return std::unexpected(invalid_type(v, expecting));
  return {};
}

Read<std::size_t> variant_name(const Content& v, Names names) {
  if (v.type != Content::Type::String) return std::unexpected(invalid_type(v, "variant identifier"));
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == v.text) return k;
  return std::unexpected(unknown_variant(v.text, names));
}

Read<Tagged> internally_tagged(const Content& v, std::string_view tag, Names names, std::string_view expecting) {
  if (!v.is_map()) return std::unexpected(invalid_type(v, expecting));
  Tagged out;
  out.rest.type = Content::Type::Map;
  bool have = false;
  for (const auto& m : v.members) {
    if (m.name == tag) {
      if (have) return std::unexpected(duplicate_field(tag));
      auto k = variant_name(m.value, names);
      // The tag is checked as soon as it is met, so an unknown variant is reported before a second
      // tag further on.
      if (!k) return std::unexpected(k.error());
      out.variant = *k;
      have = true;
    } else {
      // The remaining members are copied in their order, so the caller can read them as a record
      // of their own without meeting the tag.
      out.rest.members.push_back(m);
    }
  }
  if (!have) return std::unexpected(missing_field(tag));
  return out;
}

// A bare name gives a null payload pointer. Otherwise the pointer refers into `v`, which must
// outlive the returned External.
Read<External> externally_tagged(const Content& v, Names names) {
  if (v.type == Content::Type::String) {
    auto k = variant_name(v, names);
    if (!k) return std::unexpected(k.error());
    return External{*k, nullptr};
  }
  if (v.is_map()) {
    // The size is checked before the name, so {} and an object with two members fail here even if
    // one of the names is known.
    if (v.members.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    const auto& m = v.members.front();
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == m.name) return External{k, &m.value};
    return std::unexpected(unknown_variant(m.name, names));
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

Read<std::size_t> unit_choice(const Content& v, Names names) {
  auto e = externally_tagged(v, names);
  if (!e) return std::unexpected(e.error());
  // Three spellings are accepted: "sky", {"sky": null} and {"sky": {}}. With {"sky": 1} the
  // message is "invalid type: integer `1`, expected unit".
  if (e->payload && !e->payload->is_null() && !(e->payload->is_map() && e->payload->members.empty()))
    return std::unexpected(invalid_type(*e->payload, "unit"));
  return e->variant;
}

}  // namespace vornet::control::de
