/*
 * Turns content data about building elements into what the element cards need. Properties are read
 * under the session lock, and the texts in them can then be searched for bracketed links, each
 * sorted into web address, layout action or invalid. Separate functions select the labels and
 * schedule rows that lead to published elements and number look-alike entries within a row. These
 * work on the data passed in, keep no state between calls and return indices or entries in source
 * order.
 */
#include "vornet-app/element_info.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "vornet-app/reader.hpp"
#include "vornet-app/session_lock.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::app::element_info {

// Failures leave in two ways. Lock and source errors, cancellation and a changed source are
// returned as unexpected; a missing element or another read error is returned as ordinary
// information, so an inspection can keep its element highlighted and show the message. The lock is
// held for the whole read.
std::expected<inspection::Information, Failure> read_properties(reader::SharedSession& shared, std::uint64_t model,
                                                                const model::ModelId& element,
                                                                const CancelCheck& cancel) {
  auto held = shared.lock();
  if (!held) return std::unexpected(held.error());
  content::ContentSession& session = **held;
  if (auto valid = session.validate_source(); !valid) return std::unexpected(Failure::from(valid.error()));
  auto read = session.element_properties(model, element, cancel);
  if (!read) {
    const auto kind = read.error().kind;
    if (kind == content::ErrorKind::Cancelled || kind == content::ErrorKind::SourceChanged) {
      return std::unexpected(Failure::from(read.error()));
    }
    if (kind == content::ErrorKind::Missing) return inspection::Unavailable{read.error().detail};
    return inspection::Information(Failure::from(read.error()));
  }
  return inspection::Element(std::make_shared<const content::ElementInformation>(std::move(*read)));
}

// Returns positions in elements.labels, not a renumbered list, so the values can be used directly
// as label indices.
std::vector<std::size_t> published_labels(const view::sheet::elements::SheetElements& elements) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < elements.labels.size(); ++i) {
    if (elements.published.contains(elements.labels[i].element)) out.push_back(i);
  }
  return out;
}

}  // namespace vornet::app::element_info

namespace vornet::app::element_links {

namespace {

// Changes ASCII letters only and never the length, which lets classify use offsets found in the
// lowered text on the original.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

bool equal_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Returns -1 for a character that is no hex digit, which percent_decoded uses to recognise a
// broken escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the percent sign. "%41" gives 4 * 16 + 1 = 65, the letter A,
    // while "%4" or "%zz" stays as written.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  // UTF-8 is checked only after all bytes are joined, because one character may be spread over
  // several escapes, as in "%C3%A4".
  return lossy_utf8(bytes);
}

// The value of the first query parameter of that name (ASCII case ignored).
std::optional<std::string_view> parameter(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    const auto eq = part.find('=');
    const auto key = part.substr(0, eq);
    // A name without an equals sign counts as present with an empty value; nullopt means that the
    // name does not occur. The view points into the query text.
    if (equal_folded(key, name)) return eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Scheme and action are compared in lower case, but the query is cut from the original target so
// that its values keep their case.
std::variant<Web, Action, Invalid> classify(std::string_view target) {
  const std::string low = ascii_lower(target);
  if (low.starts_with("https://") || low.starts_with("http://")) return Web{};
  constexpr std::string_view kScheme = "bimxapplication://";
  if (!low.starts_with(kScheme)) return Invalid{"Not a web address or a BIMx action"};
  const auto rest = std::string_view(low).substr(kScheme.size());
  const auto question = rest.find('?');
  const auto action = rest.substr(0, question);
  if (action != "show2ddocument") return Invalid{"The BIMx action " + std::string(action) + " is not supported"};
  std::string_view query;
  // The scheme has 18 characters and the action 14, so with the question mark at 14 in rest the
  // query starts at 18 + 14 + 1 = 33.
  if (question != std::string_view::npos) query = target.substr(kScheme.size() + question + 1);
  const auto layout = parameter(query, "layoutGuid");
  if (!layout) return Invalid{"The action names no layout"};
  auto id = model::ModelId::parse(*layout);
  if (!id) return Invalid{"The layout GUID is not valid"};
  Action out{*id, std::nullopt};
  if (const auto hyper = parameter(query, "hypermodel")) out.hypermodel = percent_decoded(*hyper);
  return out;
}

}  // namespace

// Finds links written as [label](target). In "[Plan](abc)" the marks are found at 0, 5 and 10,
// giving "Plan" and "abc", and the search goes on at 11. The first closing parenthesis ends the
// target, and kMaxLinks limits the total over all properties.
std::vector<Link> links(const content::ElementInformation& information) {
  std::vector<Link> out;
  for (const auto& block : information.element.blocks) {
    for (const auto& property : block.properties) {
      std::string_view value = property.value;
      std::size_t at = 0;
      while (out.size() < kMaxLinks) {
        const auto open = value.find('[', at);
        // An incomplete link ends the search in this property only; the next property is still
        // read.
        if (open == std::string_view::npos) break;
        const auto middle = value.find("](", open + 1);
        if (middle == std::string_view::npos) break;
        const auto close = value.find(')', middle + 2);
        if (close == std::string_view::npos) break;
        const auto label = value.substr(open + 1, middle - open - 1);
        const auto target = trim(value.substr(middle + 2, close - middle - 2));
        // Moving on before the test below keeps a skipped match from being found again forever.
        at = close + 1;
        if (label.find('[') != std::string_view::npos || target.empty()) continue;
        out.push_back({block.title, property.name, std::string(label), std::string(target), classify(target)});
      }
      if (out.size() >= kMaxLinks) return out;
    }
  }
  return out;
}

}  // namespace vornet::app::element_links

namespace vornet::app::schedule_rows {

// A row is listed as soon as one of its elements is published; the values are positions in
// elements.element_links.
std::vector<std::size_t> listed_rows(const view::sheet::elements::SheetElements& elements) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < elements.element_links.size(); ++i) {
    const auto& ids = elements.element_links[i].elements;
    if (std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return elements.published.contains(id); })) {
      out.push_back(i);
    }
  }
  return out;
}

// Gives the published elements of a row once each, in their original order. An unknown row gives
// an empty list, which open_element_info relies on; its position argument counts in this filtered
// list.
std::vector<RowEntry> row_entries(const view::sheet::elements::SheetElements& elements, std::size_t row) {
  std::vector<RowEntry> out;
  if (row >= elements.element_links.size()) return out;
  // Look-alike elements share their published name and type (blank-trimmed;
  // an absent text differs from an empty one).
  using Key = std::array<std::string, 2>;
  auto part = [](const std::optional<std::string>& s) {
    if (!s) return std::string("0");
    std::string_view v = *s;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // The leading digit keeps an absent text ("0") apart from an empty one ("1").
    return "1" + std::string(v);
  };
  std::set<model::ModelId> seen;
  std::vector<std::pair<model::ModelId, Key>> kept;
  for (const auto& id : elements.element_links[row].elements) {
    const auto* published = elements.find(id);
    if (!published || !seen.insert(id).second) continue;
    Key key{part(published->name), part(published->type)};
    kept.emplace_back(id, std::move(key));
  }
  // Totals are needed before numbering, hence two passes. For keys A, B, A the entries get ordinal
  // 1, none and 2, since B occurs only once.
  std::map<Key, std::uint64_t> counts, next;
  for (const auto& [id, key] : kept) ++counts[key];
  for (const auto& [id, key] : kept) {
    RowEntry entry{false, 0, id};
    if (counts[key] > 1) {
      entry.ordinal_shown = true;
      entry.ordinal = ++next[key];
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace vornet::app::schedule_rows
