#pragma once
// Places rectangular labels next to their marks, trying a fixed list of
// candidate positions per label against a grid of labels already placed.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vornet::view::measure {

struct LabelBox {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const LabelBox&, const LabelBox&) = default;
};

enum class LabelKind { Total, Area, Segment, Angle };

struct LabelPlacement {
  float anchor[2] = {0, 0};
  float direction[2] = {0, 0};  // unit vector, or (0, 0) for no preferred side
};

struct LabelRequest {
  std::optional<LabelPlacement> alternate;
  float size[2] = {0, 0};
  LabelPlacement primary;
  LabelKind kind = LabelKind::Total;

  [[nodiscard]] std::vector<LabelBox> candidates() const;
};

class LabelLayout {
 public:
  static constexpr std::uint32_t kSearchBudget = 2048;

  [[nodiscard]] bool taken(const LabelBox& box) const;
  std::optional<LabelBox> place(const LabelRequest& request);
  [[nodiscard]] const std::vector<LabelBox>& boxes() const { return boxes_; }
  [[nodiscard]] std::uint32_t attempts() const { return attempts_; }

 private:
  struct CellHash {
    std::size_t operator()(std::int64_t key) const { return std::hash<std::int64_t>{}(key); }
  };
  std::vector<LabelBox> boxes_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>, CellHash> cells_;
  std::uint32_t attempts_ = 0;
};

}  // namespace vornet::view::measure
