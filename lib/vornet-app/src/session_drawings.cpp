/*
 * Answers questions about the drawings on a sheet by asking the content session and converting its
 * results to view and model types. Failed session reads leave here as display text. The listing
 * hands out each drawing's index as its key, and the world and region queries use that key to read
 * the sheet again and find the drawing, so no placement is kept between calls. Overlay images take
 * a separate path, where one block of texture data is split into levels and handed on with its
 * memory reservation.
 */
#include "vornet-app/session_drawings.hpp"

#include <algorithm>

#include "vornet-content/imaging/overlay.hpp"

namespace vornet::app::reader {

namespace {

std::string text(const content::Error& error) { return error.display(); }

}  // namespace

view::Outcome<view::SheetDrawings> SessionDrawings::drawings(std::uint64_t sheet, const CancelCheck& cancel) {
  auto read = session_.drawings(sheet, cancel);
  if (!read) return std::unexpected(text(read.error()));
  view::SheetDrawings out;
  for (const auto& d : read->drawings) {
    view::SheetDrawing drawing;
    drawing.name = d.name;
    // find compares this index with the key, so callers must pass it back unchanged.
    drawing.key = d.index;
    // Placement holds either the reason a drawing has no place or the placement itself. A drawing
    // with a reason is still listed, with its story unset.
    if (const auto* why = std::get_if<std::string>(&d.placement)) {
      drawing.unplaced = *why;
    } else {
      const auto& placement = std::get<content::DrawingPlacement>(d.placement).placement;
      // A negative floor leaves the story unset, because the unsigned cast would turn -1 into
      // 4294967295.
      if (placement.floor && *placement.floor >= 0) drawing.story = static_cast<std::uint32_t>(*placement.floor);
    }
    out.drawings.push_back(std::move(drawing));
  }
  return out;
}

// Reads the sheet again and pairs the drawing with the sheet's width and height, which world and
// region pass on to the placement. The cancel check is empty, so callers cannot stop this read. A
// key that matches nothing is an error.
view::Outcome<std::pair<content::SheetDrawing, std::array<double, 2>>> SessionDrawings::find(std::uint64_t sheet,
                                                                                            std::uint64_t key) {
  auto read = session_.drawings(sheet, {});
  if (!read) return std::unexpected(text(read.error()));
  for (auto& d : read->drawings) {
    if (d.index == key) return std::pair{std::move(d), std::array<double, 2>{read->width, read->height}};
  }
  return std::unexpected(std::string("Drawing is no longer on its sheet"));
}

view::Outcome<view::WorldPlacement> SessionDrawings::world(std::uint64_t sheet, const view::SheetDrawing& drawing,
                                                           std::optional<double> elevation) {
  auto found = find(sheet, drawing.key);
  if (!found) return std::unexpected(found.error());
  const auto* placed = std::get_if<content::DrawingPlacement>(&found->first.placement);
  // An unplaced drawing fails with its own stored reason.
  if (!placed) return std::unexpected(std::get<std::string>(found->first.placement));
  auto world = placed->world(found->second[0], found->second[1], elevation);
  if (!world) return std::unexpected(world.error());
  view::WorldPlacement out;
  out.corners = world->frame;
  // The plane is four numbers, the normal first and d last.
  out.normal = {world->plane[0], world->plane[1], world->plane[2]};
  out.d = world->plane[3];
  return out;
}

view::Outcome<model::Bounds> SessionDrawings::region(std::uint64_t sheet, const view::SheetDrawing& drawing) {
  auto found = find(sheet, drawing.key);
  if (!found) return std::unexpected(found.error());
  const auto* placed = std::get_if<content::DrawingPlacement>(&found->first.placement);
  if (!placed) return std::unexpected(std::get<std::string>(found->first.placement));
  auto box = placed->region(found->second[0], found->second[1]);
  if (!box) return std::unexpected(box.error());
  const auto& b = *box;
  return model::Bounds{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
}

view::Outcome<double> SessionDrawings::story_level(std::uint64_t model, std::uint32_t story) {
  auto level = session_.story_level(model, story);
  if (!level) return std::unexpected(text(level.error()));
  return *level;
}

view::Outcome<model::Bounds> SessionDrawings::model_bounds(std::uint64_t model) {
  auto bounds = session_.model_bounds(model);
  if (!bounds) return std::unexpected(text(bounds.error()));
  return *bounds;
}

view::Done SessionDrawings::validate_source() {
  if (auto valid = session_.validate_source(); !valid) return std::unexpected(text(valid.error()));
  return {};
}

// A problem travels as a value and an empty optional means none was reported, so the error side is
// never used.
view::Outcome<std::optional<std::string>> SessionDrawings::plan_unavailable(std::uint64_t sheet) {
  if (auto problem = session_.entry_problem(sheet)) return std::optional<std::string>(problem->detail);
  return std::optional<std::string>{};
}

view::Outcome<std::shared_ptr<const view::OverlayImage>> SessionDrawings::overlay_image(std::uint64_t entry,
                                                                                        std::uint8_t format,
                                                                                        std::uint32_t size,
                                                                                        const CancelCheck& cancel) {
  // Checked before the cast, so a number above Bc7 never becomes an enumerator.
  if (format > static_cast<std::uint8_t>(image::Format::Bc7)) {
    return std::unexpected(std::string("Unknown GPU texture format for drawing overlays"));
  }
  auto made = content::imaging::overlay_image(session_, entry, static_cast<image::Format>(format), size, cancel);
  if (!made) return std::unexpected(text(made.error()));
  // The image's memory stays accounted for as long as the scene keeps the image.
  struct Held {
    view::OverlayImage image;
    std::optional<content::Reservation> reservation;
  };
  // The levels are copied out of the one chain, so the chain is held twice for a moment.
  auto copying = session_.budget()->reserve_parts(content::ResourceClass::Content, made->data.size(), 0);
  if (!copying) return std::unexpected(text(copying.error()));
  auto held = std::make_shared<Held>();
  held->image.width = made->width;
  held->image.height = made->height;
  held->image.format = format;
  std::size_t offset = 0;
  for (std::uint32_t level = 0; level < made->levels; ++level) {
    // Halves the side once per level, never below one texel, then rounds up to whole blocks of
    // four. A side of 20 at level 2 is 5 texels, so (5 + 3) / 4 gives 2 blocks, and a 2 by 2 level
    // takes 64 bytes at 16 bytes a block.
    const auto blocks = [&](std::uint32_t side) { return (std::uint64_t{std::max(side >> level, 1U)} + 3) / 4; };
    const auto bytes = static_cast<std::size_t>(blocks(made->aligned_width) * blocks(made->aligned_height) * 16);
    // Must come before the copy, whose iterators would otherwise run past the end of the data.
    if (offset + bytes > made->data.size()) return std::unexpected(std::string("Drawing texture is incomplete"));
    held->image.levels.emplace_back(made->data.begin() + static_cast<std::ptrdiff_t>(offset),
                                    made->data.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
    offset += bytes;
  }
  made->data = {};
  held->reservation = std::move(made->reservation);
  // The returned pointer aims at the image but shares ownership of the whole Held, so the
  // reservation lives until the last user lets go.
  return std::shared_ptr<const view::OverlayImage>(held, &held->image);
}

}  // namespace vornet::app::reader
