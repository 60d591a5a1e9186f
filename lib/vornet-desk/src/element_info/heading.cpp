// The card's heading and the cutting of property values into text and links.
#include <vornet-desk/element_info/panel.hpp>

#include <vornet-widgets/l10n.hpp>

#include <algorithm>
#include <limits>

#include "vornet-desktop/web_link.hpp"
#include "vornet-view/sheet/elements.hpp"

namespace vornet::ui::element_info {

namespace heading_detail {

std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Missing text becomes an empty string, so callers need only one test for missing and blank.
std::string trimmed(const std::optional<std::string>& text) { return text ? trimmed(std::string_view(*text)) : std::string(); }

// Empty parts are skipped before the separator is added, so a missing part leaves no stray dot.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += p;
  }
  return out;
}

}  // namespace heading_detail

HeadingInput heading_input(const content::ElementInformation& information) {
  HeadingInput in;
  in.name = information.element.title;
  if (information.record) in.type_text = information.record->type;
  in.type_property = view::sheet::elements::published_property(information.element.blocks, "Type");
  in.library_part_name = view::sheet::elements::published_property(information.element.blocks, "Library Part Name");
  return in;
}

// The title is the library part name, else the element's name, else a general message. With
// library part "Oak Door", name "Door 1" and type "D2", the title is "Oak Door" and the subtitle
// "D2 · Door 1".
Heading heading(gui::Context& ctx, const HeadingInput& input) {
  using heading_detail::trimmed;
  const std::string name = trimmed(input.name), type_text = trimmed(input.type_text),
                    type_property = trimmed(input.type_property), library = trimmed(input.library_part_name);
  Heading h;
  const bool library_title = !library.empty();
  if (library_title) h.title = library;
  else if (!name.empty()) h.title = name;
  else h.title = message(ctx, msg::Plain{"ui-selected-element"});
  const std::string& type = type_property.empty() ? type_text : type_property;
  // The name joins the subtitle only when the library part name has taken the title; otherwise it
  // could appear twice.
  h.subtitle = heading_detail::joined({type, library_title ? name : std::string()});
  return h;
}

Heading detail_heading(gui::Context& ctx, const HeadingInput& input, std::uint64_t index, std::uint64_t count) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint32_t>::max();
  Heading h = heading(ctx, input);
  // The index counts from zero and is shown from one. It is limited to one below the largest value
  // before the addition, so neither the sum nor the cast can wrap to zero.
  const auto done = std::uint32_t(std::min(index, kMost - 1) + 1);
  const auto total = std::uint32_t(std::min(count, kMost));
  h.subtitle = heading_detail::joined({h.subtitle, message(ctx, msg::Progress{"ui-element-position", done, total})});
  return h;
}

// Cuts "See [Sheet](address) now" into "See ", "Sheet" with its address, and " now". An empty
// value gives no segments.
std::vector<Segment> value_segments(std::string_view value) {
  std::vector<Segment> out;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t open = value.find('[', at);
    if (open == std::string_view::npos) {
      out.push_back({std::string(value.substr(at)), std::nullopt});
      break;
    }
    const std::size_t middle = value.find("](", open + 1);
    const std::size_t close = middle == std::string_view::npos ? middle : value.find(')', middle + 2);
    // A second opening bracket inside the label, as in "[a [b](c)", makes the markup ambiguous.
    const bool nested = middle != std::string_view::npos &&
                        value.substr(open + 1, middle - open - 1).find('[') != std::string_view::npos;
    // Incomplete or nested markup ends the parsing: the rest of the value, brackets included,
    // stays as one plain segment and no text is lost.
    if (close == std::string_view::npos || nested) {
      out.push_back({std::string(value.substr(at)), std::nullopt});
      break;
    }
    if (open > at) out.push_back({std::string(value.substr(at, open - at)), std::nullopt});
    const std::string_view label = value.substr(open + 1, middle - open - 1);
    const std::string address = heading_detail::trimmed(value.substr(middle + 2, close - middle - 2));
    const bool has_label = !heading_detail::trimmed(label).empty();
    auto checked = desktop::web_link::web_address(address);
    // A link needs both an accepted address and a label that is not blank. Otherwise the label
    // stays as plain text, and an empty one is dropped.
    if (checked && has_label) out.push_back({std::string(label), std::move(checked)});
    else if (!label.empty()) out.push_back({std::string(label), std::nullopt});
    at = close + 1;
  }
  return out;
}

}  // namespace vornet::ui::element_info
