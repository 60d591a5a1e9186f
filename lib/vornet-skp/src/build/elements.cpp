/*
 * Gathers the names, layer, material and text attributes of model nodes into one result keyed by
 * id, holding text to per-value, per-dictionary and whole-result limits. Attribute values pass
 * from record through offer, which shortens them and charges a running byte total shared across
 * nodes. Instance counts depend on every recorded use of a definition, so finish fills them in and
 * has to come last.
 */
#include "vornet-skp/build/elements.hpp"

namespace vornet_skp::elements {

std::string shorten(std::string value) {
  if (value.size() <= kMaxValueBytes) return value;
  // Stepping back over continuation bytes (10xxxxxx) drops a UTF-8 character that straddles the
  // limit as a whole; the ellipsis then comes on top of the limit.
  std::size_t cut = kMaxValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  value.resize(cut);
  value += "\u2026";
  return value;
}

bool Collector::offer(const std::string& key, std::string& value) {
  value = shorten(std::move(value));
  const std::uint64_t added = key.size() + value.size();
  // A refused entry charges nothing, so a shorter one offered later can still fit.
  if (text_bytes_ + added > kTextBudget) {
    out_.truncated = true;
    return false;
  }
  text_bytes_ += added;
  return true;
}

void Collector::record(const ModelId& id, const prepare::graph::InstancedNode& node, bool is_root) {
  // A repeated id leaves before the use count is raised, so it is counted once.
  if (out_.elements.contains(id)) return;
  if (node.definition) {
    ++definition_uses_[*node.definition];
    element_definitions_[id] = *node.definition;
  }
  Element element;
  Dictionary dynamic{"dynamic_attributes", {}};
  for (const auto& [key, value] : node.dynamic_attributes) {
    if (!key.empty() && key.front() == '_') continue;
    if (dynamic.entries.size() >= kMaxEntries) break;
    std::string text = value;
    if (!offer(key, text)) break;
    dynamic.entries.emplace_back(key, std::move(text));
  }
  if (!dynamic.entries.empty()) element.dictionaries.push_back(std::move(dynamic));
  for (const auto& [name, entries] : node.dictionaries) {
    Dictionary dictionary{name, {}};
    for (const auto& [key, value] : entries) {
      if (dictionary.entries.size() >= kMaxEntries) break;
      std::string text = value;
      if (!offer(key, text)) break;
      dictionary.entries.emplace_back(key, std::move(text));
    }
    if (!dictionary.entries.empty()) element.dictionaries.push_back(std::move(dictionary));
  }
  if (!is_root) {
    element.definition_name = node.definition_name;
    if (!node.generated_name) element.name = node.name;
  }
  element.layer = node.layer;
  element.material = node.material.value_or(std::string());
  element.instance_count = 0;
  out_.elements.emplace(id, std::move(element));
}

Elements Collector::finish() && {
  for (auto& [id, element] : out_.elements) {
    // Three ids recorded with one definition each get 3; an id without a definition keeps 1.
    element.instance_count = 1;
    const auto definition = element_definitions_.find(id);
    if (definition == element_definitions_.end()) continue;
    const auto uses = definition_uses_.find(definition->second);
    if (uses != definition_uses_.end() && uses->second != 0) element.instance_count = uses->second;
  }
  return std::move(out_);
}

}  // namespace vornet_skp::elements
