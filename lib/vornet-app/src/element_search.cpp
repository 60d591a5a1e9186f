/*
 * Answers element requests on a model: one element's properties, a list of matching elements, or
 * matches counted and summed by group. run picks the branch; for the last two, Filter::make first
 * fixes the query and the model's stories, then scan reads the elements one by one and passes each
 * match to a callback that collects it. The session lock is taken anew for each read and released
 * in between. Elements that cannot be read are counted and skipped, while cancellation or a
 * changed source ends the request with a failure.
 */
#include "vornet-app/element_search.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "vornet-app/reader.hpp"
#include "vornet-app/session_lock.hpp"

namespace vornet::app::element_search {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, other bytes must be identical: "HEIGHT" equals "height", but "HÖHE"
// differs from "höhe". contains lowercases by Unicode rules instead.
bool equal_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

std::string lower(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the user's language; Turkish rules, for
  // instance, would lowercase "I" to a dotless letter.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Blocks are searched in order, so with a repeated name the first one wins. The result points into
// element and must not outlive it; null means no such property.
const document::Property* first_property(const content::ElementInformation& element, std::string_view name,
                                         std::string* group) {
  for (const auto& block : element.element.blocks) {
    for (const auto& p : block.properties) {
      if (!equal_folded(p.name, name)) continue;
      if (group) *group = block.title;
      return &p;
    }
  }
  return nullptr;
}

// An empty result is a key of its own: elements lacking the record or property asked for share one
// group. Kind::None gives it for every element, so all matches land in a single group.
std::optional<std::string> group_key(const Grouping& g, const content::ElementInformation& e) {
  switch (g.kind) {
    case Grouping::Kind::None: return std::nullopt;
    case Grouping::Kind::Type: return e.record ? std::optional(e.record->type) : std::nullopt;
    case Grouping::Kind::Name: return e.element.title;
    case Grouping::Kind::Floor: return e.record ? std::optional(std::to_string(e.record->floor)) : std::nullopt;
    case Grouping::Kind::Property: {
      const auto* p = first_property(e, g.property, nullptr);
      return p ? std::optional(p->value) : std::nullopt;
    }
  }
  return std::nullopt;
}

// Reads every element of the query's model in order and hands each match on;
// `take` returns false to end the scan.
template <class Take>
std::expected<Counters, Failure> scan(reader::SharedSession& session, const Filter& filter, std::uint64_t model,
                                      const CancelCheck& cancel, Take take) {
  content::ElementIds ids;
  {
    auto held = session.lock();
    if (!held) return std::unexpected(held.error());
    auto read = (*held)->element_ids(model, cancel);
    if (!read) return std::unexpected(Failure::from(read.error()));
    ids = std::move(*read);
  }
  Counters counters;
  counters.complete = ids.complete;
  for (const auto& id : ids.ids) {
    content::Result<content::ElementInformation> element = std::unexpected(content::Error(content::ErrorKind::Cancelled, ""));
    {
      auto held = session.lock();
      if (!held) return std::unexpected(held.error());
      element = (*held)->element_properties(model, id, cancel);
    }
    if (!element) {
      const auto kind = element.error().kind;
      // These two concern the whole scan, so the counts gathered so far are dropped. Every other
      // error belongs to one element and only raises a counter.
      if (kind == content::ErrorKind::Cancelled || kind == content::ErrorKind::SourceChanged) {
        return std::unexpected(Failure::from(element.error()));
      }
      ++(kind == content::ErrorKind::Unsupported ? counters.unsupported : counters.unreadable);
      continue;
    }
    ++counters.read;
    // The callback also receives the counters, which lets it mark the scan incomplete when it
    // stops early. Stopping is still a success.
    if (auto match = filter.matches(*element); match && !take(std::move(*match), *element, counters)) break;
  }
  return counters;
}

}  // namespace

bool contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  return lower(text).find(lower(needle)) != std::string::npos;
}

// Accepts an optional minus, digits and at most one comma or point followed by digits. Exactly
// three digits after the separator are refused, since "1,250" may mean 1.25 or 1250; "1,25" and
// "1.2500" both give 1.25. A plus sign, an exponent, grouped digits such as "1,234,567" or an
// attached unit give no number.
std::optional<double> number(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  auto digits = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  std::string joined;
  const auto separator = text.find_first_of(",.");
  if (separator == std::string_view::npos) {
    if (!digits(text)) return std::nullopt;
    joined = text;
  } else {
    const auto whole = text.substr(0, separator), fraction = text.substr(separator + 1);
    if (!digits(whole) || !digits(fraction) || fraction.size() == 3) return std::nullopt;
    // from_chars knows only the point, so a decimal comma is replaced.
    joined = std::string(whole) + "." + std::string(fraction);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(joined.data(), joined.data() + joined.size(), value);
  if (error != std::errc() || end != joined.data() + joined.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::expected<Filter, Failure> Filter::make(reader::SharedSession& session, const ElementQuery& query) {
  Filter f;
  f.query_ = query;
  {
    auto held = session.lock();
    if (!held) return std::unexpected(held.error());
    f.stories_ = (*held)->stories(query.model);
  }
  if (query.storey) {
    const auto wanted = lower(*query.storey);
    // Created before the loop so that an unknown storey name leaves an empty list, which matches
    // nothing, while no list at all means no limit. Several stories with the same name all count.
    f.floors_.emplace();
    for (const auto& story : f.stories_) {
      if (lower(story.name) == wanted) f.floors_->push_back(story.number);
    }
  }
  return f;
}

std::optional<ElementMatch> Filter::matches(const content::ElementInformation& e) const {
  const auto& q = query_;
  const auto& record = e.record;
  // A storey, kind or floor condition cannot hold for an element without a record, so such
  // elements drop out.
  if (floors_ && (!record || std::find(floors_->begin(), floors_->end(), record->floor) == floors_->end())) {
    return std::nullopt;
  }
  if (q.kind && (!record || !equal_folded(record->type, *q.kind))) return std::nullopt;
  if (q.name && !contains(e.element.title, *q.name)) return std::nullopt;
  if (q.floor && (!record || record->floor != *q.floor)) return std::nullopt;
  ElementMatch m{e.element.title, e.element.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (q.property) {
    for (const auto& block : e.element.blocks) {
      for (const auto& p : block.properties) {
        if (m.property) break;
        // Name and value are tested together: a later property of the same name can still match
        // when the first has another value.
        if (equal_folded(p.name, *q.property) && (!q.value || contains(p.value, *q.value))) {
          m.property = MatchedProperty{block.title, p.value, p.unit};
        }
      }
    }
    if (!m.property) return std::nullopt;
  }
  if (record) {
    m.type = record->type;
    m.floor = record->floor;
    m.layer = record->layer;
    for (const auto& story : stories_) {
      if (story.number == record->floor) {
        m.story = story.name;
        break;
      }
    }
  }
  return m;
}

std::expected<Outcome, Failure> run(reader::SharedSession& session, const ElementRequest& request,
                                    const CancelCheck& cancel) {
  if (const auto* info = std::get_if<request::Information>(&request)) {
    auto read = element_info::read_properties(session, info->model, info->element, cancel);
    if (!read) return std::unexpected(std::move(read.error()));
    return Outcome(std::move(*read));
  }
  if (const auto* search = std::get_if<request::Search>(&request)) {
    auto filter = Filter::make(session, search->query);
    if (!filter) return std::unexpected(std::move(filter.error()));
    Search out;
    auto counters = scan(session, *filter, search->query.model, cancel,
                         [&](ElementMatch&& m, const content::ElementInformation&, Counters& c) {
                           // Tested before adding, so a list of exactly kMaxMatches stays
                           // complete; only one further match ends the scan and marks it cut
                           // short.
                           if (out.matches.size() >= kMaxMatches) {
                             c.complete = false;
                             return false;
                           }
                           out.matches.push_back(std::move(m));
                           return true;
                         });
    if (!counters) return std::unexpected(std::move(counters.error()));
    out.counters = *counters;
    return Outcome(std::move(out));
  }
  const auto& summary = std::get<request::Summary>(request);
  auto filter = Filter::make(session, summary.query);
  if (!filter) return std::unexpected(std::move(filter.error()));
  Summary out;
  std::unordered_map<std::string, std::size_t> index;  // "\1" + key, or "\0" for no key
  std::uint64_t ungrouped = 0;
  auto counters = scan(
      session, *filter, summary.query.model, cancel,
      [&](ElementMatch&&, const content::ElementInformation& e, Counters&) {
        const auto key = group_key(summary.grouping, e);
        const std::string slot = key ? "\1" + *key : std::string(1, '\0');
        auto it = index.find(slot);
        if (it == index.end()) {
          // Once the group limit is reached, an element with a new key is only counted, yet the
          // scan goes on so that existing groups get their full counts.
          if (out.groups.size() >= kMaxGroups) {
            ++ungrouped;
            return true;
          }
          it = index.emplace(slot, out.groups.size()).first;
          out.groups.push_back(Group{key, 0, {}, {}, 0});
        }
        // Looked up by position because push_back may move the groups; the reference holds only
        // until the next element.
        auto& group = out.groups[it->second];
        ++group.count;
        if (summary.sum) {
          const auto* p = first_property(e, *summary.sum, nullptr);
          if (!p) {
            ++group.without_property;
          } else if (const auto n = number(p->value)) {
            // Each unit has its own sum, so 2 m and 300 mm are never added to 302.
            auto& sum = group.sums[p->unit];
            sum.total += *n;
            ++sum.count;
          } else if (group.texts.size() < kMaxTexts) {
            group.texts.push_back(p->value);
          }
        }
        return true;
      });
  if (!counters) return std::unexpected(std::move(counters.error()));
  out.counters = *counters;
  // Largest groups first, ties in order of first appearance. The positions in index no longer fit
  // from here on.
  std::stable_sort(out.groups.begin(), out.groups.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
  out.distinct = out.groups.size();
  // Counts elements, not groups. With group counts 9, 5 and 2, four ungrouped elements and room
  // for two groups, it ends as 4 + 2 = 6.
  out.not_returned = ungrouped;
  if (out.groups.size() > kReturnedGroups) {
    for (auto i = kReturnedGroups; i < out.groups.size(); ++i) out.not_returned += out.groups[i].count;
    out.groups.resize(kReturnedGroups);
  }
  return Outcome(std::move(out));
}

}  // namespace vornet::app::element_search
