#pragma once
// The accessibility tree: one node per widget that describes itself, with
// role, label, value, state and bounds. Tests read it; actions come back as
// events of the next pass.
#include <gui/geometry.hpp>
#include <gui/id.hpp>

#include <optional>
#include <string>
#include <vector>

namespace gui {

enum class Role : std::uint8_t {
  Window, Group, Label, Button, ToggleButton, CheckBox, TextInput, Slider, SpinButton, ComboBox, ListItem, Tab,
  MenuItem, Disclosure, Popup, Tooltip, Link, ProgressIndicator
};

const char* role_name(Role role);

struct AccessInfo {
  Role role = Role::Label;
  std::string label;
  std::string value;
  bool enabled = true;
  std::optional<bool> selected;  // toggles, tabs, list rows, calendar days
  std::optional<bool> expanded;  // disclosures, combo boxes
};

struct AccessNode {
  Id id;
  Id parent;  // the area or scope the widget is in
  AccessInfo info;
  bool focused = false;
  Rect bounds;
};

struct AccessTree {
  std::vector<AccessNode> nodes;
  const AccessNode* by_id(Id id) const;
  std::vector<const AccessNode*> by_label(std::string_view label) const;
  std::string to_json() const;
};

}  // namespace gui
