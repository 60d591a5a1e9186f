#pragma once
// The opened content as the source of drawing choices for the 3D view: the
// drawings placed on its sheets, where they lie in the model and the story
// levels they stand on. The caller holds the session's lock for every call.
#include "vornet-content/session.hpp"
#include "vornet-view/scene/drawing_source.hpp"

namespace vornet::app::reader {

class SessionDrawings final : public view::DrawingSource {
 public:
  explicit SessionDrawings(content::ContentSession& session) : session_(session) {}

  [[nodiscard]] const document::Catalog& catalog() const override { return session_.catalog(); }
  view::Outcome<view::SheetDrawings> drawings(std::uint64_t sheet, const CancelCheck& cancel) override;
  view::Outcome<view::WorldPlacement> world(std::uint64_t sheet, const view::SheetDrawing& drawing,
                                            std::optional<double> elevation) override;
  view::Outcome<model::Bounds> region(std::uint64_t sheet, const view::SheetDrawing& drawing) override;
  view::Outcome<double> story_level(std::uint64_t model, std::uint32_t story) override;
  view::Outcome<model::Bounds> model_bounds(std::uint64_t model) override;
  view::Done validate_source() override;
  view::Outcome<std::optional<std::string>> plan_unavailable(std::uint64_t sheet) override;
  view::Outcome<std::shared_ptr<const view::OverlayImage>> overlay_image(std::uint64_t entry, std::uint8_t format,
                                                                         std::uint32_t size,
                                                                         const CancelCheck& cancel) override;

 private:
  // The sheet's drawing with this key and the sheet's paper size.
  view::Outcome<std::pair<content::SheetDrawing, std::array<double, 2>>> find(std::uint64_t sheet, std::uint64_t key);

  content::ContentSession& session_;
};

}  // namespace vornet::app::reader
