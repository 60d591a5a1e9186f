/*
 * Defines the conversions between nlohmann JSON values and Content, the tree that the decoders
 * read. from_json accepts both the sorted and the ordered JSON type and passes them to one
 * recursive convert, which limits nesting and returns an error message on failure. to_json goes
 * the other way, and unexpected describes a value for the "found" part of type errors. The integer
 * factories keep one rule the readers depend on: a number of zero or more is stored as Unsigned.
 */
#include "vornet-control/content.hpp"

#include "vornet-base/text.hpp"

namespace vornet::control {

Content Content::from_bool(bool b) {
  Content c;
  c.type = Type::Bool;
  c.boolean = b;
  return c;
}

Content Content::from_unsigned(std::uint64_t v) {
  Content c;
  c.type = Type::Unsigned;
  c.u = v;
  return c;
}

Content Content::from_signed(std::int64_t v) {
  // Gives each integer a single form: 5 becomes Unsigned 5 and -5 stays Signed. signed_within in
  // the decoders checks only the lower bound of a Signed value because of this.
  if (v >= 0) return from_unsigned(static_cast<std::uint64_t>(v));
  Content c;
  c.type = Type::Signed;
  c.i = v;
  return c;
}

Content Content::from_float(double v) {
  Content c;
  c.type = Type::Float;
  c.f = v;
  return c;
}

Content Content::from_string(std::string s) {
  Content c;
  c.type = Type::String;
  c.text = std::move(s);
  return c;
}

namespace {

// `level` is the number of containers around `v`, 0 at the top. Only arrays and objects are
// checked against max_nesting, so a scalar inside the deepest permitted container still converts.
// With a limit of 2, [[1]] would pass and [[[1]]] would fail.
template <typename Json>
std::expected<Content, std::string> convert(const Json& v, std::size_t level) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Content::null();
    case nlohmann::json::value_t::boolean:
      return Content::from_bool(v.template get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return Content::from_unsigned(v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return Content::from_signed(v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return Content::from_float(v.template get<double>());
    case nlohmann::json::value_t::string:
      return Content::from_string(v.template get<std::string>());
    case nlohmann::json::value_t::binary:
      return std::unexpected(std::string("binary values are not JSON"));
    case nlohmann::json::value_t::array: {
      if (level >= max_nesting) return std::unexpected(std::string("recursion limit exceeded"));
      Content c;
      c.type = Content::Type::Seq;
      c.items.reserve(v.size());
      for (const auto& e : v) {
        auto r = convert(e, level + 1);
        // The first failing element ends the whole conversion; what has been built so far is
        // discarded.
        if (!r) return r;
        c.items.push_back(std::move(*r));
      }
      return c;
    }
    case nlohmann::json::value_t::object: {
      if (level >= max_nesting) return std::unexpected(std::string("recursion limit exceeded"));
      Content c;
      c.type = Content::Type::Map;
      c.members.reserve(v.size());
      // Members keep the iteration order of the source: insertion order for ordered_json, sorted
      // by key for json. Decoders that report the first bad member depend on this order.
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto r = convert(it.value(), level + 1);
        if (!r) return r;
        c.members.push_back(Member{it.key(), std::move(*r)});
      }
      return c;
    }
  }
  return Content::null();
}

}  // namespace

std::expected<Content, std::string> from_json(const nlohmann::json& value) { return convert(value, 0); }
std::expected<Content, std::string> from_json(const nlohmann::ordered_json& value) {
  return convert(value, 0);
}

nlohmann::json to_json(const Content& v) {
  switch (v.type) {
    case Content::Type::Null: return nullptr;
    case Content::Type::Bool: return v.boolean;
    case Content::Type::Unsigned: return v.u;
    case Content::Type::Signed: return v.i;
    case Content::Type::Float: return v.f;
    case Content::Type::String: return v.text;
    case Content::Type::Seq: {
      auto out = nlohmann::json::array();
      for (const auto& e : v.items) out.push_back(to_json(e));
      return out;
    }
    case Content::Type::Map: {
      auto out = nlohmann::json::object();
      // Assignment by key means that if a name occurs twice in `members`, the later value replaces
      // the earlier one. The result is sorted by key, so the order of `members` is not kept.
      for (const auto& m : v.members) out[m.name] = to_json(m.value);
      return out;
    }
  }
  return nullptr;
}

// Scalars are shown with their value, containers just by their kind, so a message does not grow
// with the size of an array or object.
std::string unexpected(const Content& v) {
  switch (v.type) {
    case Content::Type::Null: return "null";
    case Content::Type::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Content::Type::Unsigned: return "integer `" + std::to_string(v.u) + "`";
    case Content::Type::Signed: return "integer `" + std::to_string(v.i) + "`";
    case Content::Type::Float: return "floating point `" + json_f64_or_special(v.f) + "`";
    case Content::Type::String: return "string " + debug_quote(v.text);
    case Content::Type::Seq: return "sequence";
    case Content::Type::Map: return "map";
  }
  return "null";
}

}  // namespace vornet::control
