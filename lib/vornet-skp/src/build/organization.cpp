/*
 * Converts the document's tags, scenes and section planes into model form, and numbers the
 * visibility groups that instances refer to. Tags come first, since scenes point into them by
 * index. Groups is filled during the instance traversal and then emptied once into the
 * Organization by finish.
 */
#include "vornet-skp/build/organization.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "vornet-skp/build/camera.hpp"

namespace vornet_skp::sections {

SectionPlanes from_document(const decoded::RawParsed& model) {
  SectionPlanes out;
  out.root = model.root.geometry.section_planes;
  for (const auto& [id, definition] : model.definitions) {
    // Definitions without section planes get no entry, so a lookup has to expect a missing id.
    if (!definition.geometry.section_planes.empty()) out.by_definition.emplace(id, definition.geometry.section_planes);
  }
  return out;
}

}  // namespace vornet_skp::sections

namespace vornet_skp::organization {

std::vector<Tag> tags(const decoded::RawParsed& model) {
  std::vector<Tag> out;
  out.reserve(model.layer_names.size() + 1);
  for (const auto& name : model.layer_names) {
    const auto hidden = model.layer_hidden.find(name);
    // "Layer0" too: a file saved with another layer current may hide it.
    out.push_back(Tag{name, hidden != model.layer_hidden.end() && hidden->second});
  }
  // "Layer0" is guaranteed to be in the list, because untagged entities are looked up under that
  // name. When added here it goes to the front and is visible, which shifts the other indices by
  // one; that is harmless only because no index has been handed out yet.
  if (std::none_of(out.begin(), out.end(), [](const Tag& t) { return t.name == "Layer0"; })) {
    out.insert(out.begin(), Tag{"Layer0", false});
  }
  return out;
}

vornet::model::HiddenEntities hidden_entities(const decoded::RawPage& page) {
  vornet::model::HiddenEntities out;
  if (!page.hide_entities_first && !page.hide_entities_second) return out;
  // Both slots share one immutable set when both flags are on. Slot 0 lines up with the hidden
  // faces and slot 1 with the hidden instances that Groups::finish stores; a slot left null means
  // the page does not set that kind.
  auto shared = std::make_shared<const vornet::model::HiddenEntities::Set>(page.hidden_entity_ids.begin(),
                                                                           page.hidden_entity_ids.end());
  if (page.hide_entities_first) out.slots[0] = shared;
  if (page.hide_entities_second) out.slots[1] = shared;
  return out;
}

std::vector<Scene> scenes(const decoded::RawParsed& model, const std::vector<Tag>& tags) {
  std::vector<Scene> out;
  out.reserve(model.pages.size());
  for (const auto& page : model.pages) {
    // A camera without both eye and target is passed on as none.
    const bool complete = page.camera.eye && page.camera.target;
    Scene scene{page.environment_ref, camera::opening(complete ? &page.camera : nullptr), page.name, {},
                page.section_plane_ids, hidden_entities(page), std::nullopt, page.selected};
    for (const auto id : page.hidden_layer_ids) {
      const auto name = model.layer_ids.find(id);
      // Layer ids that have no name, or whose name is not among the tags, are dropped.
      if (name == model.layer_ids.end()) continue;
      const auto tag = std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.name == name->second; });
      if (tag != tags.end()) scene.hidden_tags.push_back(static_cast<std::size_t>(tag - tags.begin()));
    }
    if (page.shadow_time) scene.shadow_time = time::to_model(*page.shadow_time);
    out.push_back(std::move(scene));
  }
  return out;
}

// Id 0 is reserved for the empty group, so an instance with no tags and no tracked entities gets
// 0.
Groups::Groups() {
  groups_.emplace_back();
  group_ids_.emplace(vornet::model::VisibilityGroup{}, 0);
}

// Equal groups share one id, which is the group's index in groups_: the first new group gets 1,
// and asking again for it returns 1. The size must therefore be read before push_back.
std::uint32_t Groups::id(const vornet::model::VisibilityGroup& group) {
  if (const auto found = group_ids_.find(group); found != group_ids_.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(
      std::min<std::size_t>(groups_.size(), std::numeric_limits<std::uint32_t>::max()));
  group_ids_.emplace(group, id);
  groups_.push_back(group);
  return id;
}

// Callable only on an rvalue, as it moves the groups and both hidden sets out. Call it after the
// last id() and the last insertion into the hidden sets.
void Groups::finish(Organization& organization) && {
  organization.visibility_groups = std::move(groups_);
  using Set = vornet::model::HiddenEntities::Set;
  organization.hidden.slots[0] = std::make_shared<const Set>(std::move(hidden_faces));
  organization.hidden.slots[1] = std::make_shared<const Set>(std::move(hidden_instances));
  group_ids_.clear();
}

}  // namespace vornet_skp::organization
