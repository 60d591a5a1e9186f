/*
 * Turns decoded input into Command objects and writes them back as JSON objects, driven by the
 * member definitions in `table` instead of code for each operation. read_command separates the
 * operation tag from the other data, op_from_tag resolves it, and read_members fills `values` from
 * an object or a positional array through read_member, read_shape and read_named. `values` runs
 * parallel to the members of the operation's definition, so index k has to mean the same member in
 * reading, find, set and write. Reading stops at the first error and returns its message.
 */
#include "vornet-control/command.hpp"

#include "de.hpp"

namespace vornet::control {

namespace {

using table::Kind;
using table::MemberSpec;
using table::Named;
using table::OpSpec;
using table::Presence;

de::Read<Value> read_named(Named n, const Content& v) {
  // The readers return different types; this lifts each result into a Value and passes an error on
  // unchanged.
  auto wrap = [](auto r) -> de::Read<Value> {
    if (!r) return std::unexpected(r.error());
    return Value(std::move(*r));
  };
  switch (n) {
    case Named::Target: return wrap(read_target(v));
    case Named::Navigation: return wrap(read_navigation(v));
    case Named::View: return wrap(read_view(v));
    case Named::Viewpoint: return wrap(read_viewpoint(v));
    case Named::MeasureAction: return wrap(read_measure_action(v));
    case Named::StillOptions: return wrap(read_still_options(v));
    case Named::Background: return wrap(read_background(v));
    case Named::ExportFormat: return wrap(read_export_format(v));
    case Named::GroupBy: return wrap(read_group_by(v));
    case Named::ShadowQuality: return wrap(read_shadow_quality(v));
  }
  return std::unexpected(std::string("unreadable member"));
}

de::Read<Value> read_shape(const table::Shape& shape, const Content& v) {
  auto wrap = [](auto r) -> de::Read<Value> {
    if (!r) return std::unexpected(r.error());
    return Value(std::move(*r));
  };
  switch (shape.kind) {
    case Kind::U64: return wrap(de::u64(v));
    case Kind::Index: return wrap(de::usize(v));
    case Kind::I32: {
      auto r = de::i32(v);
      if (!r) return std::unexpected(r.error());
      // Widened explicitly so that the Value holds std::int64_t, which write_value writes with
      // w.i64.
      return Value(std::int64_t{*r});
    }
    case Kind::I64: return wrap(de::i64(v));
    case Kind::Bool: return wrap(de::boolean(v));
    case Kind::Text: return wrap(de::string(v));
    case Kind::Fixed:
      if (shape.item == Kind::F32) return wrap(de::fixed<float>(v, shape.length, de::f32));
      return wrap(de::fixed<std::uint32_t>(v, shape.length, de::u32));
    case Kind::List: return wrap(de::list<std::uint64_t>(v, de::usize));
    case Kind::Named: return read_named(shape.named, v);
    // These two kinds are not readable as whole members. They matter as the item kind of Fixed
    // above, where anything other than F32 is read as u32.
    case Kind::U32:
    case Kind::F32: break;
  }
  return std::unexpected(std::string("unreadable member"));
}

Value fallback(const MemberSpec& m) {
  switch (m.fallback) {
    case table::Default::Zero: return std::uint64_t{0};
    case table::Default::Hundred: return std::uint64_t{100};
    case table::Default::False: return false;
    case table::Default::Empty: return StillOptions{};
    // Both give an empty value, but they differ on writing: left_out drops an empty Optional
    // member whose default is None, and that rule does not apply to Null.
    case table::Default::None:
    case table::Default::Null: break;
  }
  return std::monostate{};
}

de::Read<Value> read_member(const MemberSpec& m, const Content& v) {
  // An explicit null gives an empty value, not the fallback: an Optional member with default
  // Hundred becomes 100 when it is absent but empty when it is null.
  if (v.is_null() && (m.presence == Presence::Nullable || m.presence == Presence::Optional)) return Value{};
  return read_shape(m.shape, v);
}

std::string short_array(const OpSpec& s) {
  const auto n = s.members.size();
  return "struct variant Command::" + std::string(s.variant) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

std::vector<std::string_view> member_names(const OpSpec& s) {
  std::vector<std::string_view> names;
  names.reserve(s.members.size());
  for (const auto& m : s.members) names.push_back(m.name);
  return names;
}

de::Read<Command> read_flattened(const OpSpec& s, Content body) {
  if (!body.is_map()) return std::unexpected(de::invalid_type(body, "struct variant Command::" + std::string(s.variant)));
  auto options = take_render_options(body.members);
  if (!options) return std::unexpected(options.error());
  // This check relies on take_render_options removing the members it has read: anything still in
  // the list is refused, and the message names the first one.
  if (!body.members.empty()) return std::unexpected("unknown field `" + body.members.front().name + "`");
  Command c = Command::make(s.op);
  auto opt = [](const std::optional<bool>& b) { return b ? Value(*b) : Value{}; };
  // The order must match the member order in the operation's definition, because values are paired
  // with names by index. An option that was not given becomes an empty Value, which stays distinct
  // from false.
  c.values = {opt(options->instancing), opt(options->frustum_culling), opt(options->occlusion_culling),
              opt(options->mipmaps)};
  return c;
}

}  // namespace

// The list of tags is needed just for the error message, so it is built once, on the first unknown
// tag.
std::expected<Op, std::string> op_from_tag(std::string_view tag) {
  if (const auto* s = table::find_tag(tag)) return s->op;
  // Never destroyed: client connections are read on threads that may still
  // be reading while the program's exit destroys its statics.
  static const auto* const tags = [] {
    auto* t = new std::vector<std::string_view>;
    for (const auto& s : table::ops()) t->push_back(s.tag);
    return t;
  }();
  return std::unexpected(de::unknown_variant(tag, *tags));
}

std::expected<Op, std::string> read_tag(const Content& v) {
  if (v.type != Content::Type::String) return std::unexpected(de::invalid_type(v, "variant identifier"));
  return op_from_tag(v.text);
}

std::expected<Command, std::string> read_members(Op op, Content body) {
  const OpSpec& s = table::definition(op);
  if (s.flattened) return read_flattened(s, std::move(body));
  Command c;
  c.op = op;
  // Sized before reading because both forms below store by index.
  c.values.resize(s.members.size());
  if (body.is_map()) {
    const auto names = member_names(s);
    // One bit per member, so a definition may have at most 64 members; a larger index would make
    // the shifts here and in walk undefined.
    std::uint64_t seen = 0;
    auto r = de::walk(body, names, seen, [&](std::size_t k, const Content& x) {
      return de::assign(c.values[k], read_member(s.members[k], x));
    });
    if (!r) return std::unexpected(r.error());
    for (std::size_t k = 0; k < s.members.size(); ++k) {
      // With three members and `seen` equal to binary 101, only k = 1 gets past this line; it then
      // fails if it is Required and takes its fallback otherwise.
      if (seen & (std::uint64_t{1} << k)) continue;
      if (s.members[k].presence == Presence::Required) return std::unexpected(de::missing_field(s.members[k].name));
      c.values[k] = fallback(s.members[k]);
    }
    return c;
  }
  if (body.is_seq()) {
    const auto given = body.items.size();
    for (std::size_t k = 0; k < s.members.size(); ++k) {
      // Trailing items may be missing as long as positional_required allows it for each member.
      // One item for three members, with the second required, fails at k = 1 with a length of 1
      // against the 3 elements expected.
      if (k < given) {
        if (auto r = de::assign(c.values[k], read_member(s.members[k], body.items[k])); !r)
          return std::unexpected(r.error());
      } else if (table::positional_required(s.members[k])) {
        return std::unexpected(de::invalid_length(given, short_array(s)));
      } else {
        c.values[k] = fallback(s.members[k]);
      }
    }
    // Comes after the loop, so a bad value is reported before an excess length. Four items for
    // three members give "invalid length 4, expected 3 elements in sequence".
    if (given > s.members.size())
      return std::unexpected(de::invalid_length(given, de::in_sequence(s.members.size())));
    return c;
  }
  return std::unexpected(de::invalid_type(body, "struct variant Command::" + std::string(s.variant)));
}

std::expected<Command, std::string> read_command(const Content& v) {
  if (v.is_map()) {
    std::optional<Op> op;
    Content body;
    body.type = Content::Type::Map;
    // The tag may stand anywhere in the object, so the other members are collected first, in their
    // order, and read once the operation is known.
    for (const auto& m : v.members) {
      if (m.name == "op") {
        if (op) return std::unexpected(de::duplicate_field("op"));
        auto t = read_tag(m.value);
        if (!t) return std::unexpected(t.error());
        op = *t;
      } else {
        body.members.push_back(m);
      }
    }
    if (!op) return std::unexpected(de::missing_field("op"));
    return read_members(*op, std::move(body));
  }
  if (v.is_seq()) {
    if (v.items.empty()) return std::unexpected(de::missing_field("op"));
    auto t = read_tag(v.items.front());
    if (!t) return std::unexpected(t.error());
    Content body;
    body.type = Content::Type::Seq;
    // The tag is dropped here, so the lengths in read_members count only what follows it: an array
    // of three items arrives there with length 2.
    body.items.assign(v.items.begin() + 1, v.items.end());
    return read_members(*t, std::move(body));
  }
  return std::unexpected(de::invalid_type(v, "internally tagged enum Command"));
}

// nlohmann::json keeps object keys sorted, so when several members are wrong, the one reported
// follows key order, not the order in the source text.
std::expected<Command, std::string> read_command(const nlohmann::json& v) {
  auto c = from_json(v);
  if (!c) return std::unexpected(c.error());
  return read_command(*c);
}

// The pointer refers into `values` and is invalid once that vector is resized or replaced. Null
// means that the name is unknown or that `values` is too short to reach it.
const Value* Command::find(std::string_view member) const {
  const auto& members = definition().members;
  for (std::size_t k = 0; k < members.size() && k < values.size(); ++k)
    if (members[k].name == member) return &values[k];
  return nullptr;
}

// The counterpart of read_flattened: an option without a bool stays unset instead of turning into
// false. For another operation the result is a default RenderOptions.
RenderOptions Command::render_options() const {
  RenderOptions o;
  if (op != Op::RenderOptions) return o;
  auto flag = [&](std::string_view n) -> std::optional<bool> {
    if (const bool* b = get<bool>(n)) return *b;
    return std::nullopt;
  };
  o.instancing = flag("instancing");
  o.frustum_culling = flag("frustum_culling");
  o.occlusion_culling = flag("occlusion_culling");
  o.mipmaps = flag("mipmaps");
  return o;
}

// Required members get their table fallback too, so the caller has to set them before the command
// is complete.
Command Command::make(Op op) {
  Command c;
  c.op = op;
  for (const auto& m : table::definition(op).members) c.values.push_back(fallback(m));
  return c;
}

// Neither the type nor the presence of the member is checked, so the caller must pass a value that
// fits. An unknown name returns false and changes nothing.
bool Command::set(std::string_view member, Value value) {
  const auto& members = definition().members;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (members[k].name != member) continue;
    // Members added by this resize hold default values, not the fallbacks that make would give
    // them.
    if (values.size() != members.size()) values.resize(members.size());
    values[k] = std::move(value);
    return true;
  }
  return false;
}

namespace {

void write_value(Writer& w, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.u64(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.i64(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.string(x);
        } else if constexpr (std::is_same_v<T, std::vector<std::uint64_t>> ||
                             std::is_same_v<T, std::vector<std::uint32_t>>) {
          write_u32s(w, x);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          write_f32s(w, x);
        } else {
          write(w, x);
        }
      },
      v);
}

// Optional members that a written command leaves out when they have no value.
bool left_out(const MemberSpec& m, const Value& v) {
  if (m.presence == Presence::Optional && m.fallback == table::Default::None)
    return std::holds_alternative<std::monostate>(v);
  // Still options are dropped whatever the member's presence, both when they are empty and when
  // the value holds another type.
  if (m.shape.kind == Kind::Named && m.shape.named == Named::StillOptions) {
    const auto* o = std::get_if<StillOptions>(&v);
    return !o || o->is_empty();
  }
  return false;
}

}  // namespace

void write(Writer& w, const Command& v) {
  const auto& members = v.definition().members;
  w.begin_object();
  w.key("op");
  w.string(v.tag());
  for (std::size_t k = 0; k < members.size(); ++k) {
    const Value& value = k < v.values.size() ? v.values[k] : Value{};
    // A flattened operation writes all its members, so an unset option appears as null instead of
    // being left out.
    if (left_out(members[k], value) && !v.definition().flattened) continue;
    w.key(members[k].name);
    write_value(w, value);
  }
  w.end_object();
}

}  // namespace vornet::control
