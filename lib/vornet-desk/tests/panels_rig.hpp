#pragma once
// Finding the panels' nodes by their text as read, without the isolation
// marks that message formatting puts around inserted values.
#include <gui/harness.hpp>

#include <string>
#include <string_view>

namespace panels_test {

inline std::string plain(std::string s) {
  for (std::string_view mark : {"\u2068", "\u2069"})
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, mark.size());
  return s;
}

inline const gui::AccessNode* node(const gui::Harness& h, std::string_view text) {
  for (const auto& n : h.output().access.nodes)
    if (plain(n.info.label) == text) return &n;
  return nullptr;
}

// The node read as `text` that starts right of `left`: a panel's over the
// content rather than the content list's of the same name.
inline const gui::AccessNode* node_right_of(const gui::Harness& h, std::string_view text, float left) {
  for (const auto& n : h.output().access.nodes)
    if (plain(n.info.label) == text && n.bounds.min.x > left) return &n;
  return nullptr;
}

// Clicks the node read as `text`; false when there is none.
inline bool click(gui::Harness& h, std::string_view text) {
  const auto* n = node(h, text);
  if (!n) return false;
  h.click_at(n->bounds.center());
  return true;
}

inline std::string dump(const gui::Harness& h) {
  std::string out;
  for (const auto& n : h.output().access.nodes) out += plain(n.info.label) + (n.info.enabled ? "" : " (off)") + " | ";
  return out;
}

}  // namespace panels_test
