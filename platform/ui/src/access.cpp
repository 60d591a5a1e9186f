// Accessibility tree lookup and its JSON form.
#include <gui/access.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace gui {

// The role's number indexes the table, so names must stand in enum order. The assertion catches a
// missing name, not two swapped ones.
const char* role_name(Role role) {
  static constexpr const char* kNames[] = {"window",  "group",    "label",     "button", "toggle-button", "check-box",
                                           "text-input", "slider", "spin-button", "combo-box", "list-item", "tab",
                                           "menu-item", "disclosure", "popup", "tooltip", "link", "progress-indicator"};
  static_assert(std::size(kNames) == std::size_t(Role::ProgressIndicator) + 1);
  return kNames[std::size_t(role)];
}

// Linear search; the first match wins. The pointer refers into `nodes` and is good only while that
// is unchanged.
const AccessNode* AccessTree::by_id(Id id) const {
  for (const auto& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

std::vector<const AccessNode*> AccessTree::by_label(std::string_view label) const {
  std::vector<const AccessNode*> out;
  for (const auto& n : nodes)
    if (n.info.label == label) out.push_back(&n);
  return out;
}

std::string AccessTree::to_json() const {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& n : nodes) {
    nlohmann::json j;
    // Ids are written as 16 hex digits in a string, as many JSON readers hold numbers as doubles,
    // exact only to 2^53. 255 becomes "00000000000000ff".
    j["id"] = fmt::format("{:016x}", n.id.v);
    j["parent"] = fmt::format("{:016x}", n.parent.v);
    j["role"] = role_name(n.info.role);
    j["label"] = n.info.label;
    if (!n.info.value.empty()) j["value"] = n.info.value;
    j["enabled"] = n.info.enabled;
    // Written even when false; a missing key means the state does not apply.
    if (n.info.selected) j["selected"] = *n.info.selected;
    if (n.info.expanded) j["expanded"] = *n.info.expanded;
    if (n.focused) j["focused"] = true;
    j["bounds"] = {n.bounds.min.x, n.bounds.min.y, n.bounds.width(), n.bounds.height()};
    arr.push_back(std::move(j));
  }
  // Throws if a string is not valid UTF-8.
  return arr.dump(1);
}

}  // namespace gui
