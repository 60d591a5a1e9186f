/*
 * Collects pages, layers and section planes of a decoded model into plain lists that travel beside
 * the geometry. Tags have to be read before scenes, because the scenes are built against the tag
 * list and refer to hidden tags by number. Visibility groups get their numbers while instances are
 * placed and join the result at the end, so a placement can carry a small integer instead of a
 * whole group.
 */
#pragma once
// What decides what the viewer shows besides geometry: tags, scenes,
// environments, section planes, visibility groups and hidden entities.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vornet-model/camera.hpp"
#include "vornet-model/time.hpp"
#include "vornet-model/visibility.hpp"
#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/environments.hpp"
#include "vornet-skp/sections.hpp"

namespace vornet_skp::sections {

struct SectionPlanes {
  std::vector<SectionPlane> root;
  std::map<std::int64_t, std::vector<SectionPlane>> by_definition;  // non-empty lists only
};

SectionPlanes from_document(const decoded::RawParsed& model);

}  // namespace vornet_skp::sections

namespace vornet_skp::organization {

struct Tag {
  std::string name;
  bool hidden = false;
};

struct Scene {
  decoded::EnvironmentRef environment;
  // Either the camera or the text of why there is none, so an unusable camera does not cost the
  // scene its other settings.
  std::expected<vornet::model::HomeCamera, std::string> camera;
  std::string name;
  std::vector<std::size_t> hidden_tags;
  // Absent and empty are different states here, as in the decoded page.
  std::optional<std::vector<std::int64_t>> section_plane_ids;
  vornet::model::HiddenEntities hidden_entities;
  std::optional<vornet::model::LocalDateTime> shadow_time;
  bool selected = false;
};

struct Organization {
  environments::Environments environments;
  std::vector<Tag> tags;
  std::vector<Scene> scenes;
  std::vector<vornet::model::VisibilityGroup> visibility_groups;
  sections::SectionPlanes sections;
  vornet::model::HiddenEntities hidden;
};

std::vector<Tag> tags(const decoded::RawParsed& model);
std::vector<Scene> scenes(const decoded::RawParsed& model, const std::vector<Tag>& tags);
vornet::model::HiddenEntities hidden_entities(const decoded::RawPage& page);

// Registry of the visibility groups placed instances refer to; id 0 is the empty group.
class Groups {
 public:
  Groups();
  std::uint32_t id(const vornet::model::VisibilityGroup& group);
  // Callable on an rvalue only, std::move(groups).finish(organization), which makes it the last
  // call.
  void finish(Organization& organization) &&;

  std::set<std::int64_t> hidden_faces;
  std::set<std::int64_t> hidden_instances;

 private:
  std::vector<vornet::model::VisibilityGroup> groups_;
  // Looks up a group by value, so equal groups can share one id.
  std::map<vornet::model::VisibilityGroup, std::uint32_t> group_ids_;
};

}  // namespace vornet_skp::organization
