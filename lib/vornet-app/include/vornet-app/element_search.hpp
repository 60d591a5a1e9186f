#pragma once
// Element requests against a model of the open project: one element's
// information, the elements matching a query, and a summary of the matches
// grouped by a key with counts and sums. Runs on the "element-query" job,
// reading element by element under the session lock.
#include <expected>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/element_info.hpp"

namespace vornet::app::element_search {

inline constexpr std::size_t kMaxMatches = 50'000;
inline constexpr std::size_t kMaxGroups = 100'000;
inline constexpr std::size_t kReturnedGroups = 1'000;
inline constexpr std::size_t kMaxTexts = 20;

struct ElementQuery {
  std::optional<std::string> kind, name, property, value, storey;
  std::optional<std::int32_t> floor;
  std::uint64_t model = 0;
  friend bool operator==(const ElementQuery&, const ElementQuery&) = default;
};

struct Grouping {
  enum class Kind : std::uint8_t { None, Type, Name, Floor, Property };
  Kind kind = Kind::None;
  std::string property;
  friend bool operator==(const Grouping&, const Grouping&) = default;
};

namespace request {
struct Information {
  std::uint64_t model = 0;
  model::ModelId element;
  friend bool operator==(const Information&, const Information&) = default;
};
struct Search {
  ElementQuery query;
  friend bool operator==(const Search&, const Search&) = default;
};
struct Summary {
  ElementQuery query;
  Grouping grouping;
  std::optional<std::string> sum;
  friend bool operator==(const Summary&, const Summary&) = default;
};
}  // namespace request
using ElementRequest = std::variant<request::Information, request::Search, request::Summary>;

struct MatchedProperty {
  std::string group, value, unit;
};

struct ElementMatch {
  std::string name;
  model::ModelId element;
  std::optional<std::string> type;
  std::optional<std::int32_t> floor, layer;
  std::optional<std::string> story;
  std::optional<MatchedProperty> property;
};

struct Sum {
  double total = 0;
  std::uint64_t count = 0;
};

struct Group {
  std::optional<std::string> key;
  std::uint64_t count = 0;
  std::map<std::string, Sum> sums;
  std::vector<std::string> texts;  // values of the summed property that are no numbers
  std::uint64_t without_property = 0;
};

struct Counters {
  std::uint64_t read = 0, unreadable = 0, unsupported = 0;
  bool complete = true;
};

struct Search {
  std::vector<ElementMatch> matches;
  Counters counters;
};

struct Summary {
  std::vector<Group> groups;
  std::uint64_t distinct = 0;
  std::uint64_t not_returned = 0;
  Counters counters;
};

using Outcome = std::variant<inspection::Information, Search, Summary>;

// The Unicode lower-case form of `text` contains that of `needle`.
bool contains(std::string_view text, std::string_view needle);
// A property value as a number: decimal comma or point, no thousands separator.
std::optional<double> number(std::string_view text);

class Filter {
 public:
  static std::expected<Filter, Failure> make(reader::SharedSession& session, const ElementQuery& query);
  [[nodiscard]] std::optional<ElementMatch> matches(const content::ElementInformation& element) const;

 private:
  ElementQuery query_;
  std::vector<content::Story> stories_;
  std::optional<std::vector<std::int32_t>> floors_;
};

std::expected<Outcome, Failure> run(reader::SharedSession& session, const ElementRequest& request,
                                    const CancelCheck& cancel);

}  // namespace vornet::app::element_search
