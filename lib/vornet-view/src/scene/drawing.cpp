/*
 * Lists the drawings found on a catalog's sheets, loads one as an overlay in a 3D scene, and ranks
 * models by how well they fit a drawing's region. Listing stores either a world placement or the
 * reason there is none, and preparing an overlay later reads that stored result by index, so the
 * scene's choices must be filled first. The other path starts from a sheet and a drawing key: one
 * lookup serves both the placement check and the ranking. Failures travel as text, either as the
 * returned error or inside the result.
 */
#include "vornet-view/scene/drawing.hpp"

#include <algorithm>
#include <cmath>

#include "fmt/format.h"

namespace vornet::view {

namespace {

const document::entry::Sheet* sheet_of(const document::Entry& entry) {
  return std::get_if<document::entry::Sheet>(&entry.kind);
}

}  // namespace

namespace drawing {

// Cancellation and the limits end the listing early and return what was gathered so far, not an
// error. Sheets whose drawings cannot be read are skipped, while a drawing that cannot be placed
// stays in the list with its reason.
std::vector<Choice> choices(DrawingSource& source, std::uint64_t model, const CancelCheck& cancel) {
  std::vector<Choice> out;
  std::uint64_t layouts = 0;
  const auto& catalog = source.catalog();
  for (std::uint64_t i = 0; i < catalog.size(); ++i) {
    if (cancelled(cancel) || out.size() >= kMaxChoices) break;
    const auto& entry = catalog[i];
    if (!sheet_of(entry) || entry.code >= 2) continue;
    auto sheet = source.drawings(i, cancel);
    if (!sheet) continue;
    layouts += sheet->layout_bytes;
    // The sheet that pushes the running total over the budget adds none of its drawings, and no
    // later sheet is read.
    if (layouts > kLayoutBytes) break;
    for (const auto& d : sheet->drawings) {
      if (out.size() >= kMaxChoices) break;
      Choice c;
      if (d.unplaced) {
        c.placement = *d.unplaced;
      } else {
        std::optional<double> elevation;
        if (d.story) {
          // A failed level lookup leaves the elevation empty and lets the placement call decide,
          // unlike check_overlay, which returns the lookup's error.
          if (auto level = source.story_level(model, *d.story)) elevation = *level;
        }
        auto world = source.world(i, d, elevation);
        if (world) {
          c.placement = *world;
        } else {
          c.placement = world.error();
        }
      }
      c.title = fmt::format("{} / {}", entry.title.value_or("Sheet"), d.name);
      c.name = d.name;
      c.entry = i;
      c.drawing = d.key;
      out.push_back(std::move(c));
    }
  }
  return out;
}

// The overlay is assembled in a local and moved into the scene as the last step, so a failure or
// cancellation on the way leaves the scene's previous overlay in place.
Done prepare(ModelScene& scene, DrawingSource& source, std::size_t k, bool cut, std::uint8_t format,
             std::uint32_t size, const CancelCheck& cancel) {
  if (k >= scene.choices.size()) return std::unexpected(std::string("Drawing choice unavailable"));
  const auto& choice = scene.choices[k];
  const auto plan = source.plan_unavailable(choice.entry);
  // Two layers are unpacked here: the outer error means the question could not be answered, the
  // inner text is an answer saying why placement is unavailable.
  if (!plan) return std::unexpected(plan.error());
  if (*plan) return std::unexpected(fmt::format("Drawing placement unavailable: {}", **plan));
  if (const auto* why = std::get_if<std::string>(&choice.placement)) return std::unexpected(*why);
  const auto& world = std::get<WorldPlacement>(choice.placement);
  if (format == kNoCompression) {
    return std::unexpected(std::string("Drawing overlays require GPU ASTC, BC7 or ETC2 compression"));
  }
  auto image = source.overlay_image(choice.entry, format, size, cancel);
  if (!image) return std::unexpected(fmt::format("{}: {}", choice.title, image.error()));
  // Corners and plane are both taken relative to this one centre; using different centres would
  // pull the image away from its cutting plane.
  const Vec3d c = centre(scene.model_bounds);
  Overlay overlay;
  for (int i = 0; i < 4; ++i) {
    const auto p = scene_point(world.corners[i], c);
    if (!p) return std::unexpected(p.error());
    overlay.corners[i] = *p;
  }
  const auto plane = render_plane(world.normal, world.d, c);
  if (!plane) return std::unexpected(plane.error());
  if (cancelled(cancel)) return std::unexpected(std::string("Drawing loading canceled"));
  overlay.image = std::move(*image);
  // This is an index into scene.choices, so reordering that list would make the overlay point at
  // another drawing.
  overlay.choice = k;
  overlay.plane = *plane;
  overlay.cut = cut;
  scene.overlay = std::move(overlay);
  return {};
}

}  // namespace drawing

namespace show {

// The index is checked before the catalog is read, and the sheet's type and page count before its
// drawings are loaded. The first drawing with a matching key is returned.
Outcome<SheetDrawing> sheet_drawing(DrawingSource& source, std::uint64_t sheet, std::uint64_t drawing,
                                    const CancelCheck& cancel) {
  const auto& catalog = source.catalog();
  if (sheet >= catalog.size()) return std::unexpected(std::string("Destination sheet unavailable"));
  const auto* kind = sheet_of(catalog[sheet]);
  if (!kind) return std::unexpected(std::string("Destination is not a sheet"));
  if (kind->pages >= 2) return std::unexpected(std::string("Drawings on multipage sheets cannot be shown in 3D"));
  auto drawings = source.drawings(sheet, cancel);
  if (!drawings) return std::unexpected(drawings.error());
  for (const auto& d : drawings->drawings) {
    if (d.key == drawing) return d;
  }
  return std::unexpected(std::string("Destination drawing not found on its sheet"));
}

// Runs the steps that lead to a placement and discards the placement itself; success means only
// that each step gave a result.
Done check_overlay(DrawingSource& source, std::uint64_t sheet, std::uint64_t drawing, std::uint64_t model,
                   const CancelCheck& cancel) {
  auto d = sheet_drawing(source, sheet, drawing, cancel);
  if (!d) return std::unexpected(d.error());
  if (d->unplaced) return std::unexpected(*d->unplaced);
  std::optional<double> elevation;
  if (d->story) {
    auto level = source.story_level(model, *d->story);
    if (!level) return std::unexpected(level.error());
    elevation = *level;
  }
  auto world = source.world(sheet, *d, elevation);
  if (!world) return std::unexpected(world.error());
  return {};
}

// A missing drawing or region does not fail the ranking: its text is kept in the result and the
// choice falls back to the preferred or first model. Cancellation and a failed source validation
// do discard everything.
Outcome<Ranking> rank(DrawingSource& source, std::uint64_t sheet, std::uint64_t drawing,
                      const std::vector<std::uint64_t>& models, std::optional<std::uint64_t> preferred,
                      const CancelCheck& cancel) {
  Ranking out;
  if (auto d = sheet_drawing(source, sheet, drawing, cancel); !d) {
    out.region = d.error();
  } else if (d->unplaced) {
    out.region = *d->unplaced;
  } else if (auto region = source.region(sheet, *d); !region) {
    out.region = region.error();
  } else {
    out.region = *region;
  }
  // This points into the result, so the region must not be assigned again while the pointer is in
  // use.
  const auto* region = std::get_if<model::Bounds>(&out.region);
  const auto& catalog = source.catalog();
  // Models past kMaxCandidates are ignored, so a preferred model beyond that point is not found
  // either.
  for (std::size_t i = 0; i < std::min(models.size(), kMaxCandidates); ++i) {
    if (cancelled(cancel)) return std::unexpected(std::string("Canceled"));
    ModelCandidate c;
    c.model = models[i];
    c.name = c.model < catalog.size() && catalog[c.model].title ? *catalog[c.model].title : "3D model";
    auto bounds = source.model_bounds(c.model);
    if (!bounds) {
      c.overlap = bounds.error();
    } else if (!region) {
      c.overlap = 0.0;
    } else {
      double volume = 1;
      for (int k = 0; k < 3; ++k) {
        const double hi = std::fmin(bounds->max[k], region->max[k]);
        const double lo = std::fmax(bounds->min[k], region->min[k]);
        // Each extent is clamped before multiplying, since two negative gaps would otherwise give
        // a positive volume. Extents 2, 3 and 1 give 6; a gap on one axis gives 0.
        volume *= std::max(hi - lo, 0.0);
      }
      c.overlap = volume;
    }
    out.candidates.push_back(std::move(c));
  }
  if (auto valid = source.validate_source(); !valid) return std::unexpected(valid.error());
  if (out.candidates.empty()) return out;
  std::optional<std::size_t> preferred_at;
  for (std::size_t i = 0; i < out.candidates.size() && preferred; ++i) {
    if (out.candidates[i].model == *preferred) {
      preferred_at = i;
      break;
    }
  }
  auto usable = [](const ModelCandidate& c) -> std::optional<double> {
    const auto* v = std::get_if<double>(&c.overlap);
    if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
    return *v;
  };
  if (region) {
    std::optional<std::size_t> best;
    double best_volume = 0;
    if (preferred_at) {
      // The preferred model is entered first and others must be strictly larger, so it wins ties:
      // at 5 against 5 it stays, at 5 against 6 it loses.
      if (auto v = usable(out.candidates[*preferred_at])) best = preferred_at, best_volume = *v;
    }
    for (std::size_t i = 0; i < out.candidates.size(); ++i) {
      const auto v = usable(out.candidates[i]);
      if (v && (!best || *v > best_volume)) best = i, best_volume = *v;
    }
    if (best) {
      out.chosen = best;
      return out;
    }
  }
  // Reached without a region or without a positive finite overlap. The value is a position in
  // candidates, not a model number.
  out.chosen = preferred_at.value_or(0);
  return out;
}

}  // namespace show

}  // namespace vornet::view
