#pragma once
// What drawing overlays and "Show in 3D" need of the opened content: the
// catalog, the drawings placed on sheets and where they lie in the model,
// story levels, model bounds, sheet plans and overlay images. The content
// session implements it; the caller holds the session's lock for each call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-document/catalog.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::view {

// One drawing placed on a sheet.
struct SheetDrawing {
  std::optional<std::string> unplaced;  // why it has no placement, or none
  std::optional<std::uint32_t> story;
  std::string name;
  std::uint64_t key = 0;  // within its sheet
};

struct SheetDrawings {
  std::vector<SheetDrawing> drawings;
  std::uint64_t layout_bytes = 0;  // size of the sheet's layout document
};

class DrawingSource {
 public:
  virtual ~DrawingSource() = default;
  [[nodiscard]] virtual const document::Catalog& catalog() const = 0;
  virtual Outcome<SheetDrawings> drawings(std::uint64_t sheet, const CancelCheck& cancel) = 0;
  // The drawing's world placement on its sheet, lifted to a story elevation.
  virtual Outcome<WorldPlacement> world(std::uint64_t sheet, const SheetDrawing& drawing,
                                        std::optional<double> elevation) = 0;
  // The drawing's region in model coordinates.
  virtual Outcome<model::Bounds> region(std::uint64_t sheet, const SheetDrawing& drawing) = 0;
  virtual Outcome<double> story_level(std::uint64_t model, std::uint32_t story) = 0;
  virtual Outcome<model::Bounds> model_bounds(std::uint64_t model) = 0;
  virtual Done validate_source() = 0;
  // The sheet's plan: none when it is available, else why it is not.
  virtual Outcome<std::optional<std::string>> plan_unavailable(std::uint64_t sheet) = 0;
  virtual Outcome<std::shared_ptr<const OverlayImage>> overlay_image(std::uint64_t entry, std::uint8_t format,
                                                                     std::uint32_t size, const CancelCheck& cancel) = 0;
};

}  // namespace vornet::view
