// A SketchUp file made resident: the reader's model under one budget
// reservation, its environment images, saved views, tags and section cut, and
// its textures prepared with their colour shifts.
#include "resident/sketchup_resident.hpp"

#include "resident/sketchup_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "resident/sizes.hpp"
#include "sketchup_source.hpp"
#include "vornet-base/text.hpp"
#include "vornet-image/radiance.hpp"
#include "vornet-skp/build/geometry.hpp"

namespace vornet::content {

namespace resident {
// The floor applies to files up to 838,860 bytes, since 40 times that is just under 33,554,432. A
// file of 1,000,000 bytes gets 40,000,000. The product saturates, so a huge length cannot wrap
// round to a small estimate.
std::uint64_t sketchup_estimate(std::uint64_t file_length) {
  return std::max<std::uint64_t>(sat_mul(40, file_length), 33'554'432);
}
}  // namespace resident

namespace saved_views {
// Scales the plane so its normal has length 1 and turns the offset from inches into metres. The
// offset is divided by the same length, or the plane would move: {0, 0, 2, 100} has length 2 and
// gives {0, 0, 1, 1.27}. A normal that is zero, nearly zero or not finite has no direction and
// gives none.
std::optional<Plane> normalise(const std::array<double, 4>& p) {
  const double l = std::hypot(std::hypot(p[0], p[1]), p[2]);
  if (!std::isfinite(l) || l < 1e-12) return std::nullopt;
  Plane out{p[0] / l, p[1] / l, p[2] / l, p[3] / l * 0.0254};
  // A good normal does not vouch for the offset, which may itself be infinite or NaN, or overflow
  // when divided by a very small length.
  for (double v : out)
    if (!std::isfinite(v)) return std::nullopt;
  return out;
}
}  // namespace saved_views

namespace sketchup {

namespace {

using vornet_skp::sections::SectionPlane;

// True when not one field is set and there are no notes; the document then stores no location
// instead of an empty one.
bool empty_location(const model::ProjectLocation& l) {
  return !l.coordinates && !l.north && !l.altitude && !l.utc_offset && !l.summer_time && !l.city && !l.date_time &&
         !l.ordinal_date && l.notes.empty();
}

// Looks through the root planes alone, so the id of a plane inside a component gives null, and a
// plane without an id never matches. The pointer leads into `o` and is good only while `o` lives
// unchanged.
const SectionPlane* top_level_plane(const org::Organization& o, std::int64_t id) {
  for (const auto& p : o.sections.root)
    if (p.id && *p.id == id) return &p;
  return nullptr;
}

}  // namespace

// Component planes are checked first because a single active one rules out a document-wide cut,
// whatever the root holds. An active root plane with a degenerate normal also gives none, through
// `normalise`.
std::optional<saved_views::Plane> document_cut(const org::Organization& o) {
  for (const auto& [definition, planes] : o.sections.by_definition)
    for (const auto& p : planes)
      if (p.active) return std::nullopt;
  const SectionPlane* active = nullptr;
  for (const auto& p : o.sections.root) {
    if (!p.active) continue;
    // With two active planes neither can stand for the whole document, so the first is not
    // preferred.
    if (active) return std::nullopt;
    active = &p;
  }
  if (!active) return std::nullopt;
  return saved_views::normalise(active->plane);
}

// `images` must already be filled by `environment_images`, because a scene stores an environment
// id while the saved view needs a position in the image list.
saved_views::SavedView saved_view(const org::Scene& scene, const org::Organization& o,
                                  const std::map<std::int64_t, std::size_t>& images) {
  saved_views::SavedView v;
  v.name = scene.name;
  v.camera = scene.camera;
  v.hidden_tags = scene.hidden_tags;
  v.hidden_entities = scene.hidden_entities;
  v.shadow_time = scene.shadow_time;
  // A scene without a plane list leaves `v.section` at its default. A list that is present starts
  // as Off and becomes a plane only when it has exactly one id, that id is a root plane, and the
  // plane can be normalised. An empty list, two ids or an unknown id therefore stay Off.
  if (scene.section_plane_ids) {
    v.section = saved_views::Off{};
    const auto& ids = *scene.section_plane_ids;
    if (ids.size() == 1)
      if (const auto* plane = top_level_plane(o, ids.front()))
        if (auto n = saved_views::normalise(plane->plane)) v.section = *n;
  }
  using State = vornet_skp::decoded::EnvironmentRef::State;
  // An id that has no image, because its environment was skipped or failed to decode, is treated
  // like a scene that stored nothing. With images {7: 0}, id 7 gives Image{0} and id 9 gives Keep.
  switch (scene.environment.state) {
    case State::NotStored: v.environment = saved_views::Keep{}; break;
    case State::StoredWithoutId: v.environment = saved_views::Clear{}; break;
    case State::Id:
      if (auto it = images.find(scene.environment.id); it != images.end())
        v.environment = saved_views::Image{it->second};
      else
        v.environment = saved_views::Keep{};
      break;
  }
  return v;
}

saved_views::ModelTags model_tags(const org::Organization& o) {
  saved_views::ModelTags tags;
  tags.groups = o.visibility_groups;
  tags.hidden_entities = o.hidden;
  // Also true for an empty tag list. The result then has groups and hidden entities but no tag
  // names.
  const bool only_default =
      std::all_of(o.tags.begin(), o.tags.end(), [](const org::Tag& t) { return t.name == "Layer0"; });
  if (only_default) return tags;
  // Hidden tags and `untagged` are positions in `names`, so the names must keep the order of
  // `o.tags` with none left out. Tags "Layer0" and a hidden "Walls" give untagged 0 and
  // hidden_tags {1}. If "Layer0" occurs twice, the first one counts.
  for (std::size_t i = 0; i < o.tags.size(); ++i) {
    tags.names.push_back(o.tags[i].name);
    if (!tags.untagged && o.tags[i].name == "Layer0") tags.untagged = i;
    if (o.tags[i].hidden) tags.hidden_tags.push_back(i);
  }
  return tags;
}

// What the viewer calls an environment: its name in the model, else the file
// name of its image (the last part of the image's path in the container).
static std::string sketchup_environment_name(const vornet_skp::environments::Environment& e) {
  // With neither a name nor a path the empty name is returned. A path such as "a/b/sky.hdr" gives
  // "sky.hdr", and one without a slash is used whole.
  if (!e.name.empty() || !e.image_path) return e.name;
  const auto& path = *e.image_path;
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Decodes the environments that show a sky box or light the model; returns
// environment id -> image position.
Status environment_images(const org::Organization& o, model::Environment& env, const CancelCheck& cancel,
                          std::map<std::int64_t, std::size_t>& images) {
  for (const auto& e : o.environments.list) {
    if (auto ok = check_cancel(cancel); !ok) return ok;
    if (!e.image || !e.lighting || !(e.lighting->skybox_enabled || e.lighting->ibl_enabled)) continue;
    auto decoded = image::radiance::decode(*e.image);
    // One bad image costs a note, not the model. Its id stays out of `images`, so scenes that
    // refer to it fall back to Keep.
    if (!decoded) {
      env.notes.push_back(fmt::format("SketchUp environment {} is not shown: {}", debug_quote(e.name), decoded.error()));
      continue;
    }
    // A texel is four bytes, and the count is rounded down, so the copy never reads past the
    // decoded data.
    auto texels = std::make_shared<std::vector<std::array<std::uint8_t, 4>>>(decoded->texels.size() / 4);
    std::memcpy(texels->data(), decoded->texels.data(), texels->size() * 4);
    auto img = std::make_shared<model::EnvironmentImage>();
    img->pixels = std::move(texels);
    img->width = decoded->width;
    img->height = decoded->height;
    img->rotation = e.lighting->rotation_degrees;
    img->name = sketchup_environment_name(e);
    img->background_intensity = e.lighting->skybox_gain;
    img->lighting_intensity = e.lighting->reflection_gain;
    img->shown_as_background = e.lighting->skybox_enabled;
    img->lights_model = e.lighting->ibl_enabled;
    // The size before the push is the position the image is about to take. If an id occurs twice,
    // the map points to the later image.
    images[e.id] = env.images.size();
    env.images.push_back(std::move(img));
  }
  // The active environment counts only if it was decoded above; otherwise no image is active and
  // `env.background` keeps the value it had.
  if (o.environments.active)
    if (auto it = images.find(*o.environments.active); it != images.end()) {
      env.active_image = it->second;
      env.background = model::Background::Environment;
      return {};
    }
  env.active_image.reset();
  return {};
}

void append_notes(std::vector<std::string>& notes, const std::vector<std::string>& warnings) {
  for (const auto& warning : warnings) {
    if (notes.size() >= model::kMaxNotes) return;
    notes.push_back(warning);
  }
}

// Reserves from the file length, reads the model, fills the document's views, tags and cut,
// prepares textures, and last resizes the reservation to what the result holds. The reservation
// comes before the read so that the budget can refuse before the large allocations begin.
Result<ResidentModel> Document::resident_model(std::uint64_t entry, const textures::TextureFormats& formats,
                                               const std::shared_ptr<PreparationBudget>& budget,
                                               const CancelCheck& cancel) {
  if (entry != 0) return std::unexpected(Error(ErrorKind::Missing, std::string(kOneModel)));
  auto reservation = budget->reserve_parts(ResourceClass::Content, resident::sketchup_estimate(source_->length()), 0);
  if (!reservation) return std::unexpected(reservation.error());

  detail::Source view(*source_);
  vornet_skp::Cancel skp_cancel = [&cancel] { return cancelled(cancel); };
  auto read = vornet_skp::geometry::model(view, vornet_skp::SkpLimits::resident(), skp_cancel);
  if (!read) return std::unexpected(from_skp(read.error()));
  auto& skp = *read;
  // Elements and location are moved into the document here, ahead of steps that can still fail, so
  // a failed call may already have replaced them. Holders of the earlier shared elements keep
  // theirs.
  elements_ = std::make_shared<const vornet_skp::elements::Elements>(std::move(skp.elements));
  location_ = empty_location(skp.location) ? std::nullopt : std::optional(std::move(skp.location));

  model::ModelGeometry& geometry = skp.geometry;
  const auto& o = skp.organization;
  std::map<std::int64_t, std::size_t> images;
  // Must run before the scenes are converted, since `saved_view` looks up environment ids in
  // `images`.
  if (auto ok = environment_images(o, geometry.environment, cancel, images); !ok) return std::unexpected(ok.error());

  std::vector<saved_views::SavedView> views;
  views.reserve(o.scenes.size());
  for (const auto& scene : o.scenes) views.push_back(saved_view(scene, o, images));
  saved_views_ = std::move(views);
  active_cut_ = document_cut(o);
  tags_ = model_tags(o);

  std::vector<texture::SourceTexture> sources;
  textures::ColorShifts shifts;
  std::vector<std::string> notes;
  // A texture that cannot be laid out or wrapped is skipped with a note, so positions in `sources`
  // no longer match those in `skp.textures`. Tints are therefore keyed by identity, not position.
  for (const auto& t : skp.textures) {
    const auto encoding = t.jpeg ? texture::MipEncoding::Jpeg : texture::MipEncoding::Png;
    auto layout = texture::MipLayout::encoded({t.width, t.height}, encoding, 0, t.bytes.size());
    if (!layout) {
      notes.push_back("SketchUp texture omitted; material color shown: " + layout.error());
      continue;
    }
    auto source = texture::SourceTexture::encoded(t.identity.bytes, std::move(*layout), t.bytes);
    if (!source) {
      notes.push_back("SketchUp texture omitted; material color shown: " + source.error().message);
      continue;
    }
    sources.push_back(std::move(*source));
    if (t.tint) shifts[t.identity] = {*t.tint, t.colorize ? textures::ShiftMode::Colorize : textures::ShiftMode::Shift};
  }
  auto caps = formats.get();
  if (!caps) return std::unexpected(caps.error());
  auto prepared = textures::ModelTextures::prepare_with_color_shifts(sources, shifts, *caps, budget, cancel);
  if (!prepared) return std::unexpected(prepared.error());
  auto& [textures, records] = *prepared;
  // Notes from the loop above follow the warnings from preparation and are dropped once the
  // warning limit is reached.
  for (auto& note : notes) {
    if (textures.warnings.size() >= textures::kMaxWarnings) break;
    textures.warnings.push_back(std::move(note));
  }

  // Materials point at the encoded textures by position; the prepared list
  // holds only the textures that survived, found by identity.
  auto& appearance = geometry.appearance;
  // Say textures A, B and C were read and B was dropped: the records are A and C, so a material
  // pointing at 2 gets slot 1 and one pointing at 1 gets no slot. The bounds checks cover a
  // material list longer than its texture list and an index outside the textures.
  for (std::size_t m = 0; m < appearance.materials.size(); ++m) {
    std::optional<std::size_t> slot;
    if (m < skp.material_textures.size() && skp.material_textures[m] && *skp.material_textures[m] < skp.textures.size()) {
      const auto& id = skp.textures[*skp.material_textures[m]].identity;
      for (std::size_t r = 0; r < records.size(); ++r)
        if (records[r].source_id == id) {
          slot = r;
          break;
        }
    }
    appearance.materials[m].texture = slot;
  }
  // Moved only after the loop, which still searches the records.
  appearance.textures = std::move(records);

  // The first reservation was an estimate; the result may hold more than it
  // (the budget then decides) or, usually, much less.
  if (auto ok = reservation->resize_to(resident::sketchup_bytes(geometry), 0); !ok) return std::unexpected(ok.error());
  if (auto ok = reservation->phase(ReservationPhase::Allocated); !ok) return std::unexpected(ok.error());
  append_notes(appearance.notes, textures.warnings);
  // The zones stay empty for SketchUp; its elements were kept in `elements_`.
  PreparedModel model{std::move(geometry), std::move(*reservation), {}};
  return ResidentModel{std::move(model), std::move(textures)};
}

}  // namespace sketchup

}  // namespace vornet::content
