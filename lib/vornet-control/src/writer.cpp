/*
 * Gives two ways to take the same calls: TreeWriter builds a json value, and TextWriter appends
 * compact JSON text to a string. Both expect a key before each value inside an object and an end
 * call for each begin. TreeWriter keeps open containers and pending names on two stacks;
 * TextWriter keeps one flag per open container and one for a key just written, which together
 * decide the commas. compact sends a finished tree through TextWriter.
 */
#include "vornet-control/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vornet-base/text.hpp"

namespace vornet::control {

// Hands a finished value to whatever is open: the root, the object under its latest name, or the
// array. Names wait on a stack because containers nest: while `camera` is being built its name
// stays below `kind`, and is taken when the camera ends.
void TreeWriter::put(nlohmann::json v) {
  if (stack_.empty()) {
    root_ = std::move(v);
  } else if (stack_.back().is_object()) {
    stack_.back()[keys_.back()] = std::move(v);
    keys_.pop_back();
  } else {
    stack_.back().push_back(std::move(v));
  }
}

void TreeWriter::begin_object() { stack_.push_back(nlohmann::json::object()); }
void TreeWriter::key(std::string_view name) { keys_.emplace_back(name); }
void TreeWriter::end_object() {
  auto v = std::move(stack_.back());
  // The container leaves the stack before put runs; otherwise it would be stored into itself and
  // not into its parent.
  stack_.pop_back();
  put(std::move(v));
}
void TreeWriter::begin_array() { stack_.push_back(nlohmann::json::array()); }
void TreeWriter::end_array() { end_object(); }
void TreeWriter::null() { put(nullptr); }
void TreeWriter::boolean(bool v) { put(v); }
void TreeWriter::u64(std::uint64_t v) { put(v); }
void TreeWriter::i64(std::int64_t v) {
  // Follows the parser of nlohmann::json, which gives non-negative integers the unsigned kind: 5
  // is unsigned, -5 signed.
  if (v >= 0)
    put(static_cast<std::uint64_t>(v));
  else
    put(v);
}
void TreeWriter::f32(float v) {
  // JSON has no spelling for infinity or NaN. Finite values are widened, so 0.1f is stored as
  // 0.10000000149011612.
  if (!std::isfinite(v))
    put(nullptr);
  else
    put(static_cast<double>(v));
}
void TreeWriter::f64(double v) {
  if (!std::isfinite(v))
    put(nullptr);
  else
    put(v);
}
void TreeWriter::string(std::string_view v) { put(std::string(v)); }
void TreeWriter::value(const nlohmann::json& v) { put(v); }

namespace {

// Names and most texts are plain printable ASCII with nothing to escape:
// those are copied between quotes as they are, which is what the general
// escaping would print for them too. Checked eight bytes at a time: a byte
// below 0x20 or above 0x7e, a quote or a backslash in a word sets the high
// bit of some byte of `odd` (exact for presence, not for position).
bool writer_plain_text(std::string_view v) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = ones * 0x80;
  auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const char* p = v.data();
  std::size_t n = v.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    // A byte below 0x20 borrows and gets its high bit: 0x1f - 0x20 leaves 0xff. The borrow can
    // mark the next byte wrongly, but just when this one was rightly marked.
    const std::uint64_t below = (x - ones * 0x20) & ~x & highs;
    // Adds 1 to each byte: 0x7f becomes 0x80 and is caught, 0x7e becomes 0x7f and passes. Bytes
    // from 0x80 up are caught by `| x`.
    const std::uint64_t above = ((x + ones * (127 - 0x7e)) | x) & highs;
    const std::uint64_t odd = below | above | zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\'));
    if (odd != 0) return false;
  }
  for (; n > 0; ++p, --n) {
    const auto u = static_cast<unsigned char>(*p);
    if (u < 0x20 || u > 0x7e || *p == '"' || *p == '\\') return false;
  }
  return true;
}

// Escapes nothing, so the text must have passed writer_plain_text.
void writer_quote(std::string& out, std::string_view v) {
  out.push_back('"');
  out.append(v);
  out.push_back('"');
}

template <typename Int>
void writer_integer(std::string& out, Int v) {
  // Both longest cases, 18446744073709551615 and -9223372036854775808, take 20 characters, so
  // to_chars cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// Runs before each key and value. In [1,2] the first value clears the container's flag, and the
// second finds it clear and gets a comma. A value after a key gets none, since the key already
// called this.
void TextWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = 0;
  }
}

void TextWriter::begin_object() {
  separate();
  out_.push_back('{');
  first_.push_back(1);
}
void TextWriter::key(std::string_view name) {
  separate();
  // A name is escaped like any text, invalid UTF-8 replaced: the general
  // writer would throw for it, and nothing may throw out of a reply.
  if (writer_plain_text(name))
    writer_quote(out_, name);
  else
    out_ += nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out_.push_back(':');
  after_key_ = true;
}
void TextWriter::end_object() {
  // No comma is handled here: the parent's flag was settled when this container began.
  first_.pop_back();
  out_.push_back('}');
}
void TextWriter::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(1);
}
void TextWriter::end_array() {
  first_.pop_back();
  out_.push_back(']');
}
void TextWriter::null() {
  separate();
  out_ += "null";
}
void TextWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
}
void TextWriter::u64(std::uint64_t v) {
  separate();
  writer_integer(out_, v);
}
void TextWriter::i64(std::int64_t v) {
  separate();
  writer_integer(out_, v);
}
void TextWriter::f32(float v) {
  separate();
  if (!std::isfinite(v)) ++nonfinite_;
  append_json_f32(out_, v);
}
void TextWriter::f64(double v) {
  separate();
  if (!std::isfinite(v)) ++nonfinite_;
  append_json_f64(out_, v);
}
void TextWriter::string(std::string_view v) {
  separate();
  if (writer_plain_text(v)) return writer_quote(out_, v);
  // ensure_ascii is false, so valid non-ASCII text stays as UTF-8, and invalid bytes become
  // U+FFFD.
  out_ += nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
void TextWriter::value(const nlohmann::json& v) {
  // Goes through the public calls, so commas, escaping and the non-finite count work as for direct
  // writes. It recurses once per level of nesting.
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      begin_object();
      for (const auto& [k, member] : v.items()) {
        key(k);
        value(member);
      }
      end_object();
      return;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      return;
    case nlohmann::json::value_t::number_float: f64(v.get<double>()); return;
    case nlohmann::json::value_t::number_unsigned: u64(v.get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_integer: i64(v.get<std::int64_t>()); return;
    case nlohmann::json::value_t::string: string(v.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::boolean: boolean(v.get<bool>()); return;
    default: null(); return;
  }
}

std::string compact(const nlohmann::json& value) {
  std::string out;
  TextWriter w(out);
  w.value(value);
  return out;
}

}  // namespace vornet::control
