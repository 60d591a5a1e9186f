#pragma once
// The published properties of one element, as titled blocks of name-value rows.
#include <string>
#include <vector>

#include "vornet-model/model_id.hpp"

namespace vornet::document {

struct Property {
  std::string name;
  std::string value;
  std::string unit;  // empty when the reader has none
  friend bool operator==(const Property&, const Property&) = default;
};

struct Block {
  std::string title;
  std::vector<Property> properties;
  friend bool operator==(const Block&, const Block&) = default;
};

struct Element {
  std::string title;
  model::ModelId id;
  std::vector<Block> blocks;
  friend bool operator==(const Element&, const Element&) = default;
};

}  // namespace vornet::document
