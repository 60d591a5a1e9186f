#include "vornet-control/request.hpp"

#include "de.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::control {

namespace {

using json::Error;
using json::ErrorKind;
using json::Reader;

template <typename T>
using Got = std::expected<T, Error>;

constexpr std::string_view request_members[] = {"api", "instance", "revision", "command", "agent"};
constexpr std::string_view agent_members[] = {"name", "session"};

// A message that does not say where it stands yet; the container that
// gives up on it places it.
Error loose(std::string message) { return Error{ErrorKind::Data, std::move(message), 0, 0, 0}; }

Error placed(const Reader& r, Error e) {
  if (e.line != 0) return e;
  return r.error(e.kind, std::move(e.message));
}

// A value of the wrong kind where `expected` was wanted: brackets are
// reported before they open, any other value after it is read.
Error wrong_kind(Reader& r, std::string_view expected) {
  const auto c = r.peek();
  if (c == '[' || c == '{') {
    Content found;
    found.type = *c == '[' ? Content::Type::Seq : Content::Type::Map;
    return r.error(ErrorKind::Data, de::invalid_type(found, expected));
  }
  auto v = r.read_value();
  // A value that is itself malformed gives the reader's own error rather than a type error.
  if (!v) return v.error();
  return r.error(ErrorKind::Data, "invalid type: " + json::describe_found(*v) + ", expected " + std::string(expected));
}

Got<Content> content(Reader& r) {
  auto v = r.read_value();
  if (!v) return std::unexpected(v.error());
  auto c = from_json(*v);
  // A value the reader accepts can still be refused by from_json; that counts as a syntax error,
  // placed after the value.
  if (!c) return std::unexpected(r.error(ErrorKind::Syntax, c.error()));
  return std::move(*c);
}

// An integer read where it stands, as the envelope's numeric members are.
Got<std::uint64_t> unsigned_number(Reader& r, std::uint64_t max, std::string_view name) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(ErrorKind::Syntax, "EOF while parsing a value"));
  // A JSON number starts with a digit or a minus sign, so anything else goes to wrong_kind with
  // nothing consumed but white space.
  if (*c != '-' && !(*c >= '0' && *c <= '9')) return std::unexpected(wrong_kind(r, name));
  auto v = content(r);
  if (!v) return std::unexpected(v.error());
  // With the maximum 4294967295 for "u32", 7 passes, 4294967296 and -1 fail as invalid values that
  // quote the number, and 1.5 fails as an invalid type.
  if (v->type == Content::Type::Unsigned && v->u <= max) return v->u;
  if (v->type == Content::Type::Float) return std::unexpected(r.error(ErrorKind::Data, de::invalid_type(*v, name)));
  const std::string found =
      v->type == Content::Type::Signed ? std::to_string(v->i) : std::to_string(v->u);
  return std::unexpected(r.error(ErrorKind::Data, de::invalid_value("integer `" + found + "`", name)));
}

Got<std::string> text_value(Reader& r) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(ErrorKind::Syntax, "EOF while parsing a value"));
  if (*c != '"') return std::unexpected(wrong_kind(r, "a string"));
  return r.read_string();
}

// True when the value is null (and consumed).
Got<bool> null_here(Reader& r) {
  // null is the one JSON value that starts with n, so a single character decides. The end of input
  // gives false too, which leaves that report to whatever reads next.
  if (r.skip_whitespace() != 'n') return false;
  auto v = r.read_value();
  if (!v) return std::unexpected(v.error());
  return true;
}

// A record written as an object or as its positional array. `map` and
// `seq` read the inside; an error there is placed after the closing
// bracket the reader then looks for.
template <typename T, typename Map, typename Seq>
Got<T> record(Reader& r, std::string_view expecting, Map map, Seq seq) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(ErrorKind::Syntax, "EOF while parsing a value"));
  if (*c != '{' && *c != '[') return std::unexpected(wrong_kind(r, expecting));
  const bool object = *c == '{';
  // Called before the bracket is consumed. Once it has succeeded, leave() follows whether the
  // inside reads or fails.
  if (auto e = r.enter(); !e) return std::unexpected(e.error());
  r.eat();
  Got<T> out = object ? map(r) : seq(r);
  r.leave();
  // Runs even when the inside failed, since it moves the reader to where placed() then reports.
  // The inner error still wins over a missing closing bracket.
  auto end = object ? r.end_object() : r.end_array();
  if (!out) return std::unexpected(placed(r, std::move(out.error())));
  if (!end) return std::unexpected(end.error());
  return out;
}

// The members of a record read where they stand: a name not in `names`
// fails as unknown, a repeated one as duplicate, both before the value is
// read; `field(index, reader)` reads each value.
template <typename Field>
Got<std::uint64_t> members(Reader& in, de::Names names, Field field) {
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    auto more = in.next_key(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return seen;
    auto key = in.read_string();
    if (!key) return std::unexpected(key.error());
    std::size_t k = 0;
    while (k < names.size() && names[k] != *key) ++k;
    if (k == names.size()) return std::unexpected(loose(de::unknown_field(*key, names)));
    if (seen & (std::uint64_t{1} << k)) return std::unexpected(loose(de::duplicate_field(*key)));
    seen |= std::uint64_t{1} << k;
    if (auto c = in.colon(); !c) return std::unexpected(c.error());
    if (auto v = field(k, in); !v) return std::unexpected(v.error());
  }
}

// The first of `names` in `required` that `seen` lacks, as a loose error.
Got<void> present(de::Names names, std::uint64_t required, std::uint64_t seen) {
  // The missing name is known only after the last member, so the error is left loose and record()
  // places it after the bracket.
  if (auto r = de::require(names, required, seen); !r) return std::unexpected(loose(r.error()));
  return {};
}

Got<Agent> agent(Reader& r) {
  auto map = [](Reader& in) -> Got<Agent> {
    Agent a;
    auto seen = members(in, agent_members, [&](std::size_t k, Reader& at) -> Got<void> {
      auto v = text_value(at);
      if (!v) return std::unexpected(v.error());
      (k == 0 ? a.name : a.session) = std::move(*v);
      return {};
    });
    if (!seen) return std::unexpected(seen.error());
    if (auto p = present(agent_members, 0b11, *seen); !p) return std::unexpected(p.error());
    return a;
  };
  auto seq = [](Reader& in) -> Got<Agent> {
    Agent a;
    bool first = true;
    // Exactly two values: ["a"] fails with length 1, and a third value is left for record() to
    // meet when it looks for the closing bracket.
    for (std::size_t k = 0; k < 2; ++k) {
      auto more = in.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(loose(de::invalid_length(k, "struct Agent with 2 elements")));
      auto v = text_value(in);
      if (!v) return std::unexpected(v.error());
      (k == 0 ? a.name : a.session) = std::move(*v);
    }
    return a;
  };
  return record<Agent>(r, "struct Agent", map, seq);
}

// A value or null, read where it stands (null and an absent member alike mean none).
template <typename Read>
auto optional(Reader& r, Read read) -> Got<std::optional<typename decltype(read(r))::value_type>> {
  using T = typename decltype(read(r))::value_type;
  // null is tried first because `read` would turn it down as the wrong kind.
  auto null = null_here(r);
  if (!null) return std::unexpected(null.error());
  if (*null) return std::optional<T>{};
  auto v = read(r);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

Got<std::uint64_t> u64(Reader& r) { return unsigned_number(r, std::numeric_limits<std::uint64_t>::max(), "u64"); }

// The command's "op", read where it stands.
Got<Op> op_tag(Reader& r) {
  const auto c = r.skip_whitespace();
  if (!c) return std::unexpected(r.peek_error(ErrorKind::Syntax, "EOF while parsing a value"));
  if (*c != '"') return std::unexpected(wrong_kind(r, "variant identifier"));
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error());
  auto op = op_from_tag(*s);
  // Placed at once, right after the tag, unlike an error in the command's other members.
  if (!op) return std::unexpected(r.error(ErrorKind::Data, op.error()));
  return *op;
}

// The command: its tag is read where it stands; its other members are kept
// and decoded once the whole command value has been read, so that their
// errors are placed where the request gives up on it.
struct Tagged {
  Op op;
  Content body;
};

Got<Tagged> tagged_command(Reader& r) {
  auto map = [](Reader& in) -> Got<Tagged> {
    // The tag may stand anywhere in the object, so it is held as an optional until the end. The
    // same optional reveals a repeated `op`.
    std::optional<Op> op;
    Tagged t{};
    t.body.type = Content::Type::Map;
    bool first = true;
    for (;;) {
      auto more = in.next_key(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto key = in.read_string();
      if (!key) return std::unexpected(key.error());
      if (*key == "op") {
        if (op) return std::unexpected(loose(de::duplicate_field("op")));
        if (auto c = in.colon(); !c) return std::unexpected(c.error());
        auto o = op_tag(in);
        if (!o) return std::unexpected(o.error());
        op = *o;
        continue;
      }
      if (auto c = in.colon(); !c) return std::unexpected(c.error());
      auto v = content(in);
      if (!v) return std::unexpected(v.error());
      // Names are not checked here: unknown and repeated ones are kept in order and passed on to
      // read_members.
      t.body.members.push_back(Member{std::move(*key), std::move(*v)});
    }
    if (!op) return std::unexpected(loose(de::missing_field("op")));
    t.op = *op;
    return t;
  };
  auto seq = [](Reader& in) -> Got<Tagged> {
    Tagged t{};
    t.body.type = Content::Type::Seq;
    // Shared by both next_element calls, so the loop carries on in the same array after the tag.
    bool first = true;
    auto more = in.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(loose(de::missing_field("op")));
    auto o = op_tag(in);
    if (!o) return std::unexpected(o.error());
    t.op = *o;
    for (;;) {
      auto next = in.next_element(first);
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      auto v = content(in);
      if (!v) return std::unexpected(v.error());
      t.body.items.push_back(std::move(*v));
    }
    return t;
  };
  return record<Tagged>(r, "internally tagged enum Command", map, seq);
}

Got<Command> command(Reader& r) {
  auto t = tagged_command(r);
  if (!t) return std::unexpected(t.error());
  // Runs after the command's closing bracket has been consumed. Its error is loose, so the
  // record() call for the request places it, after the request's own closing bracket.
  auto c = read_members(t->op, std::move(t->body));
  if (!c) return std::unexpected(loose(std::move(c.error())));
  return std::move(*c);
}

// Reads member k of the envelope into `out`.
Got<void> envelope_member(Reader& r, std::size_t k, Request& out) {
  // The index is the position in request_members and, in the array form, the position of the
  // value, so reordering one means reordering the other.
  switch (k) {
    case 0: {
      auto n = unsigned_number(r, std::numeric_limits<std::uint32_t>::max(), "u32");
      if (!n) return std::unexpected(n.error());
      out.api = static_cast<std::uint32_t>(*n);
      return {};
    }
    case 1: {
      auto t = optional(r, text_value);
      if (!t) return std::unexpected(t.error());
      out.instance = std::move(*t);
      return {};
    }
    case 2: {
      auto n = optional(r, u64);
      if (!n) return std::unexpected(n.error());
      out.revision = *n;
      return {};
    }
    case 3: {
      auto c = command(r);
      if (!c) return std::unexpected(c.error());
      out.command = std::move(*c);
      return {};
    }
    default: {
      auto a = optional(r, agent);
      if (!a) return std::unexpected(a.error());
      out.agent = std::move(*a);
      return {};
    }
  }
}

Got<Request> request(Reader& r) {
  auto map = [](Reader& in) -> Got<Request> {
    Request out;
    auto seen = members(in, request_members,
                        [&](std::size_t k, Reader& at) { return envelope_member(at, k, out); });
    if (!seen) return std::unexpected(seen.error());
    // Bits 0 and 3: `api` and `command` must be present, the other three may be absent.
    if (auto p = present(request_members, 0b01001, *seen); !p) return std::unexpected(p.error());
    return out;
  };
  auto seq = [](Reader& in) -> Got<Request> {
    Request out;
    bool first = true;
    // Here instance and revision need a value in their place, if only null: [1, null, null, {...}]
    // is complete without an agent, while three values fail with length 3.
    for (std::size_t k = 0; k < 5; ++k) {
      auto more = in.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        if (k == 4) break;  // the agent may be left out
        return std::unexpected(loose(de::invalid_length(k, "struct Request with 5 elements")));
      }
      if (auto m = envelope_member(in, k, out); !m) return std::unexpected(m.error());
    }
    return out;
  };
  return record<Request>(r, "struct Request", map, seq);
}

// Unicode white space as the agent check counts it.
bool white_space(char32_t c) {
  // The control characters in this list never decide the outcome for printable(), which refuses
  // them before it asks about white space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code points of well-formed UTF-8.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length and the top bits, and each further byte adds six. E2 82 AC
    // has length 3 and starts as 0x02, becomes 0x82, then 0x20AC. Continuation bytes are read
    // without a bounds check, so the text must have passed is_valid_utf8 first.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool printable(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  const std::u32string chars = code_points(text);
  // Counts code points, not bytes: 64 characters of three bytes each, 192 bytes, still fit.
  if (chars.empty() || chars.size() > 64) return false;
  bool blank = true;
  for (char32_t c : chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (!white_space(c)) blank = false;
  }
  // White space may stand within the text but cannot be all of it.
  return !blank;
}

}  // namespace

std::expected<void, std::string> Agent::validate() const {
  // The name is checked first, so when both are bad only the name is reported.
  if (!printable(name)) return std::unexpected(std::string("Agent name must be 1\u201364 printable characters"));
  if (!printable(session)) return std::unexpected(std::string("Agent session must be 1\u201364 printable characters"));
  return {};
}

std::expected<Request, json::Error> read_request(std::string_view text) {
  json::Limits limits;
  // Repeated names are reported by members() and tagged_command() in their own words, so the
  // reader is asked to keep duplicates.
  limits.duplicates = json::Duplicates::Keep;
  Reader r(text, limits);
  auto out = request(r);
  if (!out) return out;
  // A complete request is not enough: the reader must also accept that the text ends after it.
  if (auto end = r.end(); !end) return std::unexpected(end.error());
  return out;
}

void write(Writer& w, const Agent& v) {
  w.begin_object();
  w.key("name");
  w.string(v.name);
  w.key("session");
  w.string(v.session);
  w.end_object();
}

// Members go out in the order of request_members. An absent instance or revision is written as
// null and an absent agent is left out; request() reads both as none.
void write(Writer& w, const Request& v) {
  w.begin_object();
  w.key("api");
  w.u64(v.api);
  w.key("instance");
  if (v.instance)
    w.string(*v.instance);
  else
    w.null();
  w.key("revision");
  if (v.revision)
    w.u64(*v.revision);
  else
    w.null();
  w.key("command");
  write(w, v.command);
  if (v.agent) {
    w.key("agent");
    write(w, *v.agent);
  }
  w.end_object();
}

}  // namespace vornet::control
