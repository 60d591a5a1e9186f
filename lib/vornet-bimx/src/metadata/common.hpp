#pragma once
// Small pieces every metadata reader shares: element matching, strict
// integers, trimmed and cut texts, and path replacement on issues.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-bimx/issue.hpp"
#include "vornet-bimx/xml.hpp"
#include "vornet-model/model_id.hpp"

namespace vornet::bimx::metadata::detail {

using xml::Node;

// An element in no namespace with this local name.
[[nodiscard]] bool plain(const Node& node, std::string_view name);
// An element with this local name, in any namespace.
[[nodiscard]] bool local(const Node& node, std::string_view name);
[[nodiscard]] std::vector<Node> plain_children(const Node& node, std::string_view name);
[[nodiscard]] std::vector<Node> local_children(const Node& node, std::string_view name);
// The element's first text child, empty when it has none.
[[nodiscard]] std::string_view first_text(const Node& node);

// At most `max` Unicode scalar values of valid UTF-8 text.
[[nodiscard]] std::string cut_chars(std::string_view text, std::size_t max);
[[nodiscard]] std::size_t char_count(std::string_view text);
// Trimmed of white space; none when absent or empty after trimming; cut to `max` characters.
[[nodiscard]] std::optional<std::string> trimmed(std::optional<std::string_view> text, std::size_t max);
[[nodiscard]] std::string_view trim(std::string_view text);

// An optional "+" or "-", then ASCII digits, nothing else, within 32 bits.
[[nodiscard]] std::optional<std::int32_t> parse_i32(std::string_view text);
// A decimal floating-point text, whole (no trimming).
[[nodiscard]] std::optional<double> parse_f64(std::string_view text);
[[nodiscard]] std::optional<model::ModelId> parse_id(std::optional<std::string_view> text);

// The issue with its path replaced.
[[nodiscard]] Issue with_path(Issue issue, const Path& path);
[[nodiscard]] std::unexpected<Issue> fail(IssueKind kind, std::string message);

// (p + q) / 2 without overflow.
[[nodiscard]] double midpoint(double p, double q);

}  // namespace vornet::bimx::metadata::detail
