#pragma once
// The facts of every selectable element as ready-made text, with the model's
// attribute dictionaries under one text budget.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vornet-model/model_id.hpp"
#include "vornet-skp/build/faces.hpp"
#include "vornet-skp/build/graph.hpp"

namespace vornet_skp::elements {

using vornet::model::ModelId;

inline constexpr std::size_t kMaxValueBytes = 4096;
inline constexpr std::size_t kMaxEntries = 256;
inline constexpr std::uint64_t kTextBudget = 8'388'608;

struct Dictionary {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

struct Element {
  std::string name;
  std::string definition_name;
  std::string layer;
  std::string material;
  std::vector<Dictionary> dictionaries;
  std::uint64_t instance_count = 1;
};

struct Elements {
  std::map<ModelId, Element> elements;
  faces::Faces faces;
  bool truncated = false;
};

class Collector {
 public:
  // The first record of an id wins.
  void record(const ModelId& id, const prepare::graph::InstancedNode& node, bool is_root);
  Elements finish() &&;

 private:
  bool offer(const std::string& key, std::string& value);

  std::uint64_t text_bytes_ = 0;
  std::map<std::int64_t, std::uint64_t> definition_uses_;
  std::map<ModelId, std::int64_t> element_definitions_;
  Elements out_;
};

// A value cut to at most 4096 bytes on a character boundary, then an ellipsis.
std::string shorten(std::string value);

}  // namespace vornet_skp::elements
