#include "vornet-control/writer.hpp"

#include <cmath>

#include "vornet-base/text.hpp"

namespace vornet::control {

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
  stack_.pop_back();
  put(std::move(v));
}
void TreeWriter::begin_array() { stack_.push_back(nlohmann::json::array()); }
void TreeWriter::end_array() { end_object(); }
void TreeWriter::null() { put(nullptr); }
void TreeWriter::boolean(bool v) { put(v); }
void TreeWriter::u64(std::uint64_t v) { put(v); }
void TreeWriter::i64(std::int64_t v) {
  if (v >= 0)
    put(static_cast<std::uint64_t>(v));
  else
    put(v);
}
void TreeWriter::f32(float v) {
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
// escaping would print for them too.
bool writer_plain_text(std::string_view v) {
  for (const char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

void writer_quote(std::string& out, std::string_view v) {
  out.push_back('"');
  out.append(v);
  out.push_back('"');
}

}  // namespace

void TextWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void TextWriter::begin_object() {
  separate();
  out_.push_back('{');
  first_.push_back(true);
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
  first_.pop_back();
  out_.push_back('}');
}
void TextWriter::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(true);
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
  out_ += std::to_string(v);
}
void TextWriter::i64(std::int64_t v) {
  separate();
  out_ += std::to_string(v);
}
void TextWriter::f32(float v) {
  separate();
  out_ += std::isfinite(v) ? json_f32(v) : std::string("null");
}
void TextWriter::f64(double v) {
  separate();
  out_ += std::isfinite(v) ? json_f64(v) : std::string("null");
}
void TextWriter::string(std::string_view v) {
  separate();
  if (writer_plain_text(v)) return writer_quote(out_, v);
  out_ += nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
void TextWriter::value(const nlohmann::json& v) {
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
