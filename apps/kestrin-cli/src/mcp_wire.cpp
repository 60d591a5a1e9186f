// What the MCP server makes of a message line its JSON reader refuses: a
// lone UTF-16 surrogate escape, which JavaScript writes for a string that
// holds one and no UTF-8 text can carry, is read as U+FFFD as a browser's
// encoder does; and a request too deep to read still gives up its id, its
// method and its tool, so that the request is answered and no call waits for
// ever. The same scanning finds the text of every id as the agent wrote it,
// which replies carry back unchanged. The scanning is flat (no recursion),
// whatever the depth.
#include <cstdint>

#include "mcp.hpp"
#include "vornet-base/json.hpp"

namespace kestrin_cli::mcp {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at` (its backslash), or -1.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int h = hex(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A flat reader of one JSON text: positions only, no values built.
struct Scan {
  std::string_view text;
  std::size_t at = 0;

  void blank() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  bool eat(char c) {
    blank();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // Past a string that starts at `at`; false when it does not end.
  bool skip_string() {
    if (at >= text.size() || text[at] != '"') return false;
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\') {
        ++at;
      } else if (text[at] == '"') {
        ++at;
        return true;
      }
    }
    return false;
  }
  // Past one value of any depth.
  bool skip_value() {
    blank();
    if (at >= text.size()) return false;
    if (text[at] == '"') return skip_string();
    if (text[at] != '{' && text[at] != '[') {
      while (at < text.size() && std::string_view(",]} \t\r\n").find(text[at]) == std::string_view::npos) ++at;
      return true;
    }
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        ++at;
        if (--depth == 0) return true;
        continue;
      }
      ++at;
    }
    return false;
  }
  // The text of the value that starts here, skipped.
  std::optional<std::string_view> value_text() {
    blank();
    const std::size_t from = at;
    if (!skip_value()) return std::nullopt;
    return text.substr(from, at - from);
  }
  // Calls `member(key, scan)` for each member of the object that starts
  // here; the callee reads or skips the value. False on a malformed object.
  template <typename F>
  bool members(F member) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    for (;;) {
      blank();
      const std::size_t from = at;
      if (!skip_string()) return false;
      auto key = vornet::json::parse_sorted(text.substr(from, at - from));
      if (!eat(':')) return false;
      const std::string name = key && key->is_string() ? key->get<std::string>() : std::string();
      if (!member(name)) return false;
      if (eat(',')) continue;
      return eat('}');
    }
  }
};

}  // namespace

std::string without_lone_surrogates(std::string_view line) {
  std::string out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = escaped_unit(line, k);
    if (unit < 0) {
      ++k;  // any other escape: the escaped character is not a quote or a backslash of its own
      continue;
    }
    const bool paired = high(unit) && low(escaped_unit(line, k + 6));
    if (paired) {
      k += 11;
      continue;
    }
    if (high(unit) || low(unit)) {
      out.append(line.substr(copied, k - copied));
      out += "\\ufffd";
      copied = k + 6;
    }
    k += 5;
  }
  if (copied == 0) return std::string(line);
  out.append(line.substr(copied));
  return out;
}

namespace {

// A JSON number by the grammar alone, whatever its size.
bool number_text(std::string_view t) {
  std::size_t k = 0;
  auto digits = [&] {
    const std::size_t from = k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    return k > from;
  };
  if (k < t.size() && t[k] == '-') ++k;
  if (k < t.size() && t[k] == '0')
    ++k;
  else if (!digits())
    return false;
  if (k < t.size() && t[k] == '.') {
    ++k;
    if (!digits()) return false;
  }
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    if (!digits()) return false;
  }
  return k == t.size();
}

}  // namespace

bool usable_id(std::string_view text) {
  if (number_text(text)) return true;
  if (text.empty() || text.front() != '"') return false;
  auto value = vornet::json::parse_sorted(text);
  if (!value && text.find("\\u") != std::string_view::npos) value = vornet::json::parse_sorted(without_lone_surrogates(text));
  return value && value->is_string();
}

std::optional<std::string_view> id_text(std::string_view text) {
  Scan scan{text};
  std::optional<std::string_view> found;
  (void)scan.members([&](const std::string& key) {
    if (key != "id") return scan.skip_value();
    auto value = scan.value_text();
    if (!value) return false;
    found = *value;
    return true;
  });
  return found;
}

std::vector<std::string_view> element_texts(std::string_view text) {
  Scan scan{text};
  std::vector<std::string_view> out;
  if (!scan.eat('[') || scan.eat(']')) return out;
  do {
    auto element = scan.value_text();
    if (!element) return out;
    out.push_back(*element);
  } while (scan.eat(','));
  return out;
}

std::optional<Envelope> recover_envelope(std::string_view line) {
  Scan scan{line};
  Envelope found;
  bool any = false;
  const bool whole = scan.members([&](const std::string& key) {
    if (key == "id" || key == "method") {
      auto text = scan.value_text();
      if (!text) return false;
      if (key == "id" && usable_id(*text)) {
        found.id = std::string(*text);
        any = true;
      }
      if (key == "method")
        if (auto value = vornet::json::parse_sorted(*text); value && value->is_string())
          found.method = value->get<std::string>();
      return true;
    }
    if (key == "params") {
      scan.blank();
      if (scan.at >= line.size() || line[scan.at] != '{') return scan.skip_value();
      return scan.members([&](const std::string& inner) {
        if (inner != "name") return scan.skip_value();
        auto text = scan.value_text();
        if (!text) return false;
        if (auto value = vornet::json::parse_sorted(*text); value && value->is_string())
          found.tool = value->get<std::string>();
        return true;
      });
    }
    return scan.skip_value();
  });
  (void)whole;  // a text cut short still gives up what came before the cut
  if (!any) return std::nullopt;
  return found;
}

}  // namespace kestrin_cli::mcp
