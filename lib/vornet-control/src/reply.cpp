/*
 * Turns replies, error bodies and operation records into JSON values and reads them back. Reading
 * converts the JSON tree to Content in from_tree, then `tolerant` walks an object or a positional
 * array and hands each known member to a callback that fills the result by index. That index is
 * the position in the matching names array, so those arrays, the switch cases and the bit masks
 * must change together. Writing goes the other way through the to_value methods, which build the
 * tree directly.
 */
#include "vornet-control/reply.hpp"

#include <array>
#include <limits>

#include "de.hpp"

namespace vornet::control {

namespace {

// text() indexes this with the numeric value of an ErrorCode, so the order must follow the
// enumerators; a code inserted on one side only shifts the names after it.
constexpr std::array<std::string_view, 17> codes = {
    "rejected",       "busy",           "expired",        "disconnected",     "unavailable",
    "still_rejected", "still_unavailable", "capture_unavailable", "capture_failed", "superseded",
    "transport",      "transport_unknown_outcome", "invalid_arguments", "unknown_tool", "unknown_operation",
    "wait_timeout",   "operation_terminal"};

// Used in both directions: text() indexes it with an OperationStatus, and status() casts a found
// position back to one. Position 2, "settled", must therefore be the enumerator with value 2.
constexpr std::string_view statuses[] = {"queued", "presented", "settled", "superseded", "failed", "canceled"};

de::Read<Millis> millis(const Content& v) {
  // Only an Unsigned value passes. A Signed one is an invalid value that quotes the number; a
  // value of another kind is an invalid type.
  if (v.type == Content::Type::Unsigned) return Millis{v.u};
  if (v.type == Content::Type::Signed)
    return std::unexpected(de::invalid_value("integer `" + std::to_string(v.i) + "`", "u128"));
  return std::unexpected(de::invalid_type(v, "u128"));
}

de::Read<OperationStatus> status(const Content& v) {
  auto k = de::unit_choice(v, statuses);
  if (!k) return std::unexpected(k.error());
  return static_cast<OperationStatus>(*k);
}

// A record the client reads: an object whose unknown members are skipped,
// or an array of at least `required` and at most names.size() values.
template <typename Field>
de::Read<void> tolerant(const Content& v, std::string_view name, de::Names names, std::size_t required,
                        std::uint64_t required_mask, Field field) {
  if (v.is_map()) {
    std::uint64_t seen = 0;
    for (const auto& m : v.members) {
      // k ends at names.size() when the name is unknown; such a member is skipped without a mark
      // in `seen`.
      std::size_t k = 0;
      while (k < names.size() && names[k] != m.name) ++k;
      if (k == names.size()) continue;
      // One bit per known name, which limits a record to 64 names. The test comes before the
      // callback, so a second value never overwrites the first.
      if (seen & (std::uint64_t{1} << k)) return std::unexpected(de::duplicate_field(m.name));
      seen |= std::uint64_t{1} << k;
      if (auto r = field(k, m.value); !r) return r;
    }
    // Bit k of the mask stands for names[k]: 0b11 demands the first two names.
    return de::require(names, required_mask, seen);
  }
  if (v.is_seq()) {
    // Values are read before the length is judged, so a wrong value is reported ahead of a wrong
    // length. The bound on names.size() matters because a higher index would land in the
    // callbacks' default case and overwrite the last member.
    for (std::size_t k = 0; k < v.items.size() && k < names.size(); ++k)
      if (auto r = field(k, v.items[k]); !r) return r;
    if (v.items.size() < required)
      return std::unexpected(de::invalid_length(
          v.items.size(), "struct " + std::string(name) + " with " + std::to_string(names.size()) + " elements"));
    if (v.items.size() > names.size())
      return std::unexpected(de::invalid_length(v.items.size(), "fewer elements in array"));
    return {};
  }
  return std::unexpected(de::invalid_type(v, "struct " + std::string(name)));
}

constexpr std::string_view reply_members[] = {"api", "instance", "revision", "result", "error"};
constexpr std::string_view body_members[] = {"code", "detail", "hint", "reason"};
constexpr std::string_view record_members[] = {"operation", "status", "generation", "revision", "elapsed_ms",
                                               "detail", "reason", "presented_ms", "settled_ms", "timing_origin"};

de::Read<ErrorBody> error_body(const Content& v) {
  ErrorBody b;
  // Both forms need code and detail. The code stays plain text and is not matched against `codes`,
  // so an unfamiliar one still reads.
  auto r = tolerant(v, "ErrorBody", body_members, 2, 0b11, [&](std::size_t k, const Content& x) -> de::Read<void> {
    switch (k) {
      case 0: return de::assign(b.code, de::string(x));
      case 1: return de::assign(b.detail, de::string(x));
      case 2: return de::assign(b.hint, de::optional(x, de::string));
      default: return de::assign(b.reason, de::optional(x, de::string));
    }
  });
  if (!r) return std::unexpected(r.error());
  return b;
}

template <typename T, typename Read>
std::expected<T, std::string> from_tree(const nlohmann::json& v, Read read) {
  auto c = from_json(v);
  if (!c) return std::unexpected(c.error());
  return read(*c);
}

}  // namespace

std::string_view text(ErrorCode code) { return codes[static_cast<std::size_t>(code)]; }
std::string_view text(OperationStatus s) { return statuses[static_cast<std::size_t>(s)]; }

ErrorBody ErrorBody::make(ErrorCode code, std::string_view detail) {
  return ErrorBody{std::string(text(code)), std::string(detail), std::string(error_hint), std::nullopt};
}

// Works on a copy, so this body keeps its own reason; nullopt clears the reason in the copy.
ErrorBody ErrorBody::with_reason(std::optional<std::string> r) const {
  ErrorBody b = *this;
  b.reason = std::move(r);
  return b;
}

// An absent hint or reason is left out of the object, whereas OperationRecord::to_value writes
// null for an absent member.
nlohmann::json ErrorBody::to_value() const {
  nlohmann::json v = {{"code", code}, {"detail", detail}};
  if (hint) v["hint"] = *hint;
  if (reason) v["reason"] = *reason;
  return v;
}

Reply Reply::failure(std::optional<std::string> instance, std::optional<std::uint64_t> revision, ErrorBody body) {
  Reply r;
  r.instance = std::move(instance);
  r.revision = revision;
  r.result = nullptr;
  r.error = std::move(body);
  return r;
}

// The temporary copy selects the rvalue overload, which then moves from the copy and leaves this
// reply untouched.
nlohmann::json Reply::to_value() const& { return Reply(*this).to_value(); }

nlohmann::json Reply::to_value() && {
  nlohmann::json v = nlohmann::json::object();
  v["api"] = api;
  v["instance"] = instance ? nlohmann::json(std::move(*instance)) : nlohmann::json(nullptr);
  v["revision"] = revision ? nlohmann::json(*revision) : nlohmann::json(nullptr);
  // An error wins over a result: the member is written as null even if `result` holds something.
  // Without an error the result is moved out of this reply.
  v["result"] = error ? nlohmann::json(nullptr) : std::move(result);
  if (error) v["error"] = error->to_value();
  return v;
}

std::expected<nlohmann::json, std::string> OperationRecord::to_value() const {
  // The largest value the JSON integer can hold, 18446744073709551615. That value still passes; a
  // duration above it fails instead of being cut down by the cast in `ms`.
  constexpr Millis limit = std::numeric_limits<std::uint64_t>::max();
  auto ms = [&](Millis m) -> std::expected<nlohmann::json, std::string> {
    if (m > limit) return std::unexpected(std::string("number out of range"));
    return nlohmann::json(static_cast<std::uint64_t>(m));
  };
  auto optional_ms = [&](const std::optional<Millis>& m) -> std::expected<nlohmann::json, std::string> {
    if (!m) return nlohmann::json(nullptr);
    return ms(*m);
  };
  auto elapsed = ms(elapsed_ms);
  auto presented = optional_ms(presented_ms);
  auto settled = optional_ms(settled_ms);
  if (!elapsed) return elapsed;
  if (!presented) return presented;
  if (!settled) return settled;
  auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(nullptr); };
  return nlohmann::json{{"operation", operation},
                        {"status", std::string(text(status))},
                        {"generation", generation},
                        {"revision", revision},
                        {"elapsed_ms", *elapsed},
                        {"detail", opt(detail)},
                        {"reason", opt(reason)},
                        {"presented_ms", *presented},
                        {"settled_ms", *settled},
                        {"timing_origin", timing_origin}};
}

std::expected<Until, std::string> until_from_str(std::string_view text) {
  if (text == "presented") return Until::Presented;
  if (text == "settled") return Until::Settled;
  return std::unexpected(std::string("--until must be presented or settled"));
}

std::expected<Reply, std::string> read_reply(const nlohmann::json& v) {
  return from_tree<Reply>(v, [](const Content& c) -> de::Read<Reply> {
    Reply out;
    out.result = nullptr;
    // The two forms differ in what they demand: an object needs only `api` (bit 0), while an array
    // needs its first two values, `api` and `instance`.
    auto r = tolerant(c, "Reply", reply_members, 2, 0b1, [&](std::size_t k, const Content& x) -> de::Read<void> {
      switch (k) {
        case 0: return de::assign(out.api, de::u32(x));
        case 1: return de::assign(out.instance, de::optional(x, de::string));
        case 2: return de::assign(out.revision, de::optional(x, de::u64));
        case 3: out.result = to_json(x); return {};
        default: return de::assign(out.error, de::optional(x, error_body));
      }
    });
    if (!r) return std::unexpected(r.error());
    return out;
  });
}

// Swaps the result for null before conversion, so the reply comes back with a null result and the
// result's content cannot make reading fail. The other members are copied into `head`, and the
// original stays as it was. A value that is not an object goes to read_reply whole.
std::expected<Reply, std::string> read_envelope(const nlohmann::json& v) {
  if (!v.is_object()) return read_reply(v);
  nlohmann::json head = nlohmann::json::object();
  for (auto it = v.begin(); it != v.end(); ++it) head[it.key()] = it.key() == "result" ? nlohmann::json() : *it;
  return read_reply(head);
}

std::expected<ErrorBody, std::string> read_error_body(const nlohmann::json& v) {
  return from_tree<ErrorBody>(v, error_body);
}

std::expected<OperationRecord, std::string> read_operation_record(const nlohmann::json& v) {
  return from_tree<OperationRecord>(v, [](const Content& c) -> de::Read<OperationRecord> {
    OperationRecord out;
    // In an array nine of the ten values must be there, so only the last, `timing_origin`, can be
    // left off. In an object 0b11 demands just `operation` and `status`; other absent members keep
    // the defaults of OperationRecord.
    auto r = tolerant(c, "OperationRecord", record_members, 9, 0b11,
                      [&](std::size_t k, const Content& x) -> de::Read<void> {
                        switch (k) {
                          case 0: return de::assign(out.operation, de::u64(x));
                          case 1: return de::assign(out.status, status(x));
                          case 2: return de::assign(out.generation, de::u64(x));
                          case 3: return de::assign(out.revision, de::u64(x));
                          case 4: return de::assign(out.elapsed_ms, millis(x));
                          case 5: return de::assign(out.detail, de::optional(x, de::string));
                          case 6: return de::assign(out.reason, de::optional(x, de::string));
                          case 7: return de::assign(out.presented_ms, de::optional(x, millis));
                          case 8: return de::assign(out.settled_ms, de::optional(x, millis));
                          default: return de::assign(out.timing_origin, de::string(x));
                        }
                      });
    if (!r) return std::unexpected(r.error());
    return out;
  });
}

std::expected<OperationStatus, std::string> read_operation_status(const nlohmann::json& v) {
  return from_tree<OperationStatus>(v, status);
}

namespace reply {

// Looks up a JSON pointer such as "/error/code" and gives null when the path leads nowhere. A
// member that is present but null gives the same answer, so the caller cannot tell the two apart.
nlohmann::json field(const nlohmann::json& value, std::string_view pointer) {
  try {
    // A pointer that does not parse, such as "error" without its leading slash, throws here, and
    // the catch turns that into null as well.
    const nlohmann::json::json_pointer p{std::string(pointer)};
    if (!value.contains(p)) return nullptr;
    return value.at(p);
  } catch (const std::exception&) {
    return nullptr;
  }
}

nlohmann::json error(ErrorCode code, std::string_view message) {
  return {{"error", ErrorBody::make(code, message).to_value()}};
}

nlohmann::json error(ErrorCode code, const json::Error& e) { return error(code, e.text()); }

}  // namespace reply

}  // namespace vornet::control
