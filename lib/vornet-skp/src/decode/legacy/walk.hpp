#pragma once
// The slot-base walk: finds the model's material and layer tables, probes the
// stream for candidate slot bases and decodes the top level once per candidate.
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "decode/legacy/archive.hpp"

namespace vornet_skp::decode::legacy::archive::walk {

inline constexpr std::uint64_t kProbeBase = 0x100000;

using FaceColors = std::pair<std::array<std::uint8_t, 3>, std::array<std::uint8_t, 3>>;

struct WalkResult {
  Archive archive;
  std::vector<std::pair<std::uint64_t, types::SharedValue>> materials;
  std::vector<std::pair<std::uint64_t, types::SharedValue>> layers;
  std::vector<LegacyObject> root_entities;
  std::optional<FaceColors> face_colors;
};

// `memory_budget` bounds what the decoded objects of one attempt may take.
Result<WalkResult> walk(Bytes bytes, std::int32_t version, std::uint64_t start, const CancelCheck& cancel,
                        std::uint64_t memory_budget = UINT64_MAX);

Result<std::optional<std::uint64_t>> class_start(Bytes bytes, std::uint64_t end, std::uint64_t from,
                                                 const CancelCheck& cancel);

std::vector<std::uint64_t> probe_layer_anchor_bases(const std::vector<std::uint64_t>& layer_slots,
                                                    std::uint64_t anchor_slot);

}  // namespace vornet_skp::decode::legacy::archive::walk

namespace vornet_skp::decode::legacy::archive {

// True when the object tag at `position` is a class reference to `slot`.
bool is_class_ref(Bytes bytes, std::uint64_t position, std::uint64_t slot);

}  // namespace vornet_skp::decode::legacy::archive

namespace vornet_skp::decode::legacy::archive::rendering {

std::optional<walk::FaceColors> face_colors(Bytes bytes, std::uint64_t position, std::int32_t version);

}  // namespace vornet_skp::decode::legacy::archive::rendering
