#pragma once
// The shortcut reference's tables: per category, (action, keys) rows where
// the keys are either a literal shown unchanged or a message.
#include <vornet-desk/information/information.hpp>

#include <span>
#include <string_view>
#include <variant>

namespace vornet::ui::shortcuts {

struct Row {
  std::string_view action;                          // message id
  std::variant<std::string_view, msg::Plain> keys;  // literal, or a message
};

std::span<const Row> rows(Category category);
std::string_view tab_label(Category category);
std::string_view note(Category category);

}  // namespace vornet::ui::shortcuts
