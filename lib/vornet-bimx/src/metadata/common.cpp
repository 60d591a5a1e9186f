#include "common.hpp"

#include <cmath>

#include "../numbers.hpp"
#include "../text.hpp"
#include "vornet-bimx/metadata/text.hpp"

namespace vornet::bimx::metadata::detail {

bool plain(const Node& node, std::string_view name) {
  return node.is_element() && node.ns().empty() && node.name() == name;
}

bool local(const Node& node, std::string_view name) { return node.is_element() && node.name() == name; }

std::vector<Node> plain_children(const Node& node, std::string_view name) {
  std::vector<Node> out;
  for (auto c = node.first_child(); c; c = c->next_sibling())
    if (plain(*c, name)) out.push_back(*c);
  return out;
}

std::vector<Node> local_children(const Node& node, std::string_view name) {
  std::vector<Node> out;
  for (auto c = node.first_child(); c; c = c->next_sibling())
    if (local(*c, name)) out.push_back(*c);
  return out;
}

std::string_view first_text(const Node& node) {
  for (auto c = node.first_child(); c; c = c->next_sibling())
    if (c->is_text()) return c->text();
  return {};
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string cut_chars(std::string_view text, std::size_t max) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == max) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::string_view trim(std::string_view text) { return trim_space(text); }

std::optional<std::string> trimmed(std::optional<std::string_view> text, std::size_t max) {
  if (!text) return std::nullopt;
  const auto t = trim_space(*text);
  if (t.empty()) return std::nullopt;
  return cut_chars(t, max);
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > 2'147'483'648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2'147'483'647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> parse_f64(std::string_view text) { return vornet::bimx::parse_f64(text); }

std::optional<vornet::model::ModelId> parse_id(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto id = vornet::model::ModelId::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

Issue with_path(Issue issue, const Path& path) {
  issue.path = path;
  return issue;
}

std::unexpected<Issue> fail(IssueKind kind, std::string message) { return error::fail(kind, std::move(message)); }

double midpoint(double p, double q) {
  constexpr double kHalfMax = 8.988465674311579e307;
  if (std::fabs(p) <= kHalfMax && std::fabs(q) <= kHalfMax) return (p + q) * 0.5;
  return p * 0.5 + q * 0.5;
}

}  // namespace vornet::bimx::metadata::detail

namespace vornet::bimx::metadata {
std::string_view trim_white(std::string_view text) { return trim_space(text); }
}  // namespace vornet::bimx::metadata
