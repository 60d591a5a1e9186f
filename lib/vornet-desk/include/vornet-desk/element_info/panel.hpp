#pragma once
// The element information card body that the 3D view's inspection and the
// sheet marks share: a heading, the element's facts, its published property
// groups (values may carry "[label](address)" web links), a technical-details
// disclosure and, in the 3D view, a footer to clear the inspection. The card
// keeps no state; the caller places it in a floating card, turns its choice
// into one command and appends the card's rectangle to the frame's occluders.
#include <gui/ui.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vornet-app/element_info.hpp"

namespace vornet::ui::element_info {

inline constexpr float kCardWidth = 320;

// What the heading is made of; each text may be absent or blank.
struct HeadingInput {
  std::optional<std::string> name;
  std::optional<std::string> type_text;
  std::optional<std::string> type_property;       // the published property "Type"
  std::optional<std::string> library_part_name;   // the published property "Library Part Name"
};

struct Heading {
  std::string title;
  std::string subtitle;
  friend bool operator==(const Heading&, const Heading&) = default;
};

// The heading input of loaded information: its name, type text and the
// published "Type" and "Library Part Name" properties.
HeadingInput heading_input(const content::ElementInformation& information);
// Title: Library Part Name, else the name, else "Selected element"; subtitle:
// the Type (else the type text) and, under a Library Part Name title, the
// name, joined by " · ".
Heading heading(gui::Context& ctx, const HeadingInput& input);
// The heading of entry `index` (from 0) of a schedule row of `count` entries:
// the subtitle ends with "3 of 7" (both numbers stop at 4294967295).
Heading detail_heading(gui::Context& ctx, const HeadingInput& input, std::uint64_t index, std::uint64_t count);

struct Panel {
  std::string title;
  std::string subtitle;
  std::optional<std::string> technical;  // the element's identity as text
  const app::inspection::Information* information = nullptr;  // nothing: idle
  bool no_footer = false;  // the sheet view's card has no "Clear inspection"
  bool back = false;       // the header carries "Back to the list"
};

namespace choice {
struct Close {};
struct Back {};
struct ClearInspection {};
struct OpenLink {
  std::string address;  // a checked http or https address
};
}  // namespace choice
using PanelChoice = std::variant<choice::Close, choice::Back, choice::ClearInspection, choice::OpenLink>;

// Draws the card body into `ui` (the floating card's region) under the id
// scope `id`; the scrolling body is at most max(max_height - 150, 80) high.
std::optional<PanelChoice> show_panel(gui::Ui& ui, gui::Id id, const Panel& panel, float max_height);

// The facts and the published property groups of loaded information, as
// label-value rows; returns the address of a link clicked in a value.
std::optional<std::string> published_properties(gui::Ui& ui, const content::ElementInformation& information);

// A property value cut into text and link segments ("[label](address)" with a
// checked web address becomes a link; anything malformed stays text).
struct Segment {
  std::string text;
  std::optional<std::string> address;  // set for a link
  friend bool operator==(const Segment&, const Segment&) = default;
};
std::vector<Segment> value_segments(std::string_view value);

}  // namespace vornet::ui::element_info
