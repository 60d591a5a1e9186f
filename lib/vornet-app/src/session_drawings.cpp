#include "session_drawings.hpp"

namespace vornet::app {

view::Outcome<view::SheetDrawings> SessionDrawings::drawings(std::uint64_t sheet, const CancelCheck& cancel) {
  auto read = session_.drawings(sheet, cancel);
  if (!read) return std::unexpected(read.error().detail);
  view::SheetDrawings out;
  for (const auto& d : read->drawings) {
    view::SheetDrawing drawing;
    if (const auto* why = std::get_if<std::string>(&d.placement)) drawing.unplaced = *why;
    if (const auto* p = std::get_if<content::DrawingPlacement>(&d.placement); p && p->placement.floor &&
                                                                                *p->placement.floor >= 0) {
      drawing.story = static_cast<std::uint32_t>(*p->placement.floor);
    }
    drawing.name = d.name;
    drawing.key = d.index;
    out.drawings.push_back(std::move(drawing));
  }
  read_.insert_or_assign(sheet, std::move(*read));
  return out;
}

const content::SheetDrawing* SessionDrawings::find(std::uint64_t sheet, std::uint64_t key) {
  const auto it = read_.find(sheet);
  if (it == read_.end()) return nullptr;
  for (const auto& d : it->second.drawings) {
    if (d.index == key) return &d;
  }
  return nullptr;
}

view::Outcome<view::WorldPlacement> SessionDrawings::world(std::uint64_t sheet, const view::SheetDrawing& drawing,
                                                           std::optional<double> elevation) {
  const auto* d = find(sheet, drawing.key);
  const auto* placed = d ? std::get_if<content::DrawingPlacement>(&d->placement) : nullptr;
  if (!placed) return std::unexpected(std::string("Destination drawing has no placement"));
  const auto& paper = read_.at(sheet);
  auto world = placed->world(paper.width, paper.height, elevation);
  if (!world) return std::unexpected(world.error());
  view::WorldPlacement out;
  out.corners = world->frame;
  out.normal = {world->plane[0], world->plane[1], world->plane[2]};
  out.d = world->plane[3];
  return out;
}

view::Outcome<model::Bounds> SessionDrawings::region(std::uint64_t sheet, const view::SheetDrawing& drawing) {
  const auto* d = find(sheet, drawing.key);
  const auto* placed = d ? std::get_if<content::DrawingPlacement>(&d->placement) : nullptr;
  if (!placed) return std::unexpected(std::string("Destination drawing has no placement"));
  const auto& paper = read_.at(sheet);
  auto box = placed->region(paper.width, paper.height);
  if (!box) return std::unexpected(box.error());
  return model::Bounds{{(*box)[0], (*box)[1], (*box)[2]}, {(*box)[3], (*box)[4], (*box)[5]}};
}

view::Outcome<double> SessionDrawings::story_level(std::uint64_t model, std::uint32_t story) {
  auto level = session_.story_level(model, story);
  if (!level) return std::unexpected(level.error().detail);
  return *level;
}

view::Outcome<model::Bounds> SessionDrawings::model_bounds(std::uint64_t model) {
  auto bounds = session_.model_bounds(model);
  if (!bounds) return std::unexpected(bounds.error().detail);
  return *bounds;
}

view::Done SessionDrawings::validate_source() {
  if (auto valid = session_.validate_source(); !valid) return std::unexpected(valid.error().display());
  return {};
}

view::Outcome<std::optional<std::string>> SessionDrawings::plan_unavailable(std::uint64_t sheet) {
  auto plan = session_.plan(sheet);
  if (!plan) return std::optional<std::string>(plan.error().detail);
  return std::optional<std::string>();
}

view::Outcome<std::shared_ptr<const view::OverlayImage>> SessionDrawings::overlay_image(std::uint64_t, std::uint8_t,
                                                                                        std::uint32_t,
                                                                                        const CancelCheck&) {
  return std::unexpected(std::string("Drawing images are not read for ranking"));
}

}  // namespace vornet::app
