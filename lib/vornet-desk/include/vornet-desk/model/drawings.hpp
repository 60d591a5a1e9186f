#pragma once
// The rows of the drawings panel, built from the shown model's drawing choices.
#include <cstddef>
#include <string>
#include <vector>

namespace vornet::view {
struct Choice;
}
namespace vornet::app::reader {
struct Row;
}

namespace vornet::ui::model::drawing {

struct Listed {
  std::string name;    // first line: the sheet
  std::string detail;  // second line: the drawing, numbered when alike rows repeat
  std::size_t choice = 0;
  bool plan = false;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// The placeable choices, plans before sections and elevations (otherwise in
// order), alike rows numbered 1, 2, ... With the open project's content rows a
// row names its sheet and, below, the sheet's number and the drawing;
// otherwise the choice's label and the drawing.
std::vector<Listed> listed(const std::vector<view::Choice>& choices, const std::vector<app::reader::Row>* rows = nullptr);

}  // namespace vornet::ui::model::drawing
