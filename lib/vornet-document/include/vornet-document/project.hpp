#pragma once
// What the home screen shows of a project: a preview picture and a few texts.
#include <optional>
#include <string>

#include "vornet-document/raster.hpp"

namespace vornet::document {

struct ProjectPreview {
  std::string origin;  // where the picture came from
  std::optional<std::string> title;
  SharedRaster image;  // null when there is no picture
};

struct ProjectMetadata {
  std::optional<std::string> title;
  std::optional<std::string> project;
  std::optional<std::string> author;
  friend bool operator==(const ProjectMetadata&, const ProjectMetadata&) = default;
};

}  // namespace vornet::document
