#pragma once
// One model element's published information for the inspection and element
// panels, the hyperlinks its property values carry, and the lists a sheet
// derives from its published elements: published labels, schedule rows that
// list published elements, and one row's entries numbered where alike.
#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-base/cancel.hpp"
#include "vornet-content/bimx_records.hpp"
#include "vornet-content/session_fwd.hpp"
#include "vornet-view/sheet/elements.hpp"

namespace vornet::app::inspection {

struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
struct Loading {
  friend bool operator==(const Loading&, const Loading&) = default;
};
struct Unavailable {
  std::string text;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
using Element = std::shared_ptr<const content::ElementInformation>;
using Information = std::variant<Nothing, Loading, Failure, Element, Unavailable>;

}  // namespace vornet::app::inspection

namespace vornet::app::reader {
struct SharedSession;
}  // namespace vornet::app::reader

namespace vornet::app::element_info {

// Reads the element under the session's lock (taken here). Cancellation and a
// changed source are errors; a missing element is "unavailable"; any other
// reading problem is information holding the failure.
std::expected<inspection::Information, Failure> read_properties(reader::SharedSession& session, std::uint64_t model,
                                                                const model::ModelId& element,
                                                                const CancelCheck& cancel);

std::vector<std::size_t> published_labels(const view::sheet::elements::SheetElements& elements);

}  // namespace vornet::app::element_info

namespace vornet::app::element_links {

inline constexpr std::size_t kMaxLinks = 64;

struct Web {
  friend bool operator==(const Web&, const Web&) = default;
};
struct Action {
  model::ModelId layout;
  std::optional<std::string> hypermodel;
  friend bool operator==(const Action&, const Action&) = default;
};
struct Invalid {
  std::string message;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};

struct Link {
  std::string block, property, label, target;
  std::variant<Web, Action, Invalid> kind;
  friend bool operator==(const Link&, const Link&) = default;
};

std::vector<Link> links(const content::ElementInformation& information);

}  // namespace vornet::app::element_links

namespace vornet::app::schedule_rows {

struct RowEntry {
  bool ordinal_shown = false;
  std::uint64_t ordinal = 0;
  model::ModelId element;
  friend bool operator==(const RowEntry&, const RowEntry&) = default;
};

std::vector<std::size_t> listed_rows(const view::sheet::elements::SheetElements& elements);
std::vector<RowEntry> row_entries(const view::sheet::elements::SheetElements& elements, std::size_t row);

}  // namespace vornet::app::schedule_rows
