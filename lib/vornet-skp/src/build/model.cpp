/*
 * Takes a SketchUp source from its bytes to the finished model. The bytes are admitted, the header
 * parsed, and the document decoded and prepared inside contain; only the Prepared result leaves
 * that step. The file bytes are then released before organized builds meshes and instances, and
 * the camera, location, shadow time and notes are added last. Each stage returns early with its
 * error.
 */
#include <tuple>

#include "vornet-skp/build/camera.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-skp/build/placements.hpp"
#include "vornet-skp/contain.hpp"
#include "vornet-skp/decode.hpp"
#include "vornet-skp/header.hpp"

namespace vornet_skp::geometry {

namespace {

// What the contained work hands on once the decoded model is released.
struct Prepared {
  std::expected<vornet::model::HomeCamera, std::string> camera;
  vornet::model::ProjectLocation location;
  organization::Organization organization;
  prepare::graph::InstancedScene scene;
  std::vector<std::string> notes;
  std::optional<vornet::model::LocalDateTime> shadow_time;
};

SkpResult<Prepared> prepare_model(const header::Header& header, const SkpLimits& limits, const Cancel& cancel) {
  auto decoded = decode::decode(header, limits.decode_bytes, cancel);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  decoded::RawParsed& raw = *decoded;
  Prepared out{camera::opening(raw.camera ? &*raw.camera : nullptr), location::location(raw.attribute_dictionaries),
               {}, {}, {}, std::nullopt};
  out.organization.tags = organization::tags(raw);
  // Tags must exist first, because scenes store their hidden tags as indices into this list.
  out.organization.scenes = organization::scenes(raw, out.organization.tags);
  out.organization.sections = sections::from_document(raw);
  out.organization.environments = raw.environments;
  auto scene = prepare::placements::build_instanced_scene(
      raw, cancel, {limits.vertex_budget, limits.placement_budget, limits.placement_node_budget});
  if (!scene) return std::unexpected(parse_failure(header, scene.error()));
  out.scene = std::move(*scene);
  // Moving out of raw is left until the scene has been built from it.
  out.notes = std::move(raw.notes);
  if (raw.shadow_time) out.shadow_time = time::to_model(*raw.shadow_time);
  return out;
}

}  // namespace

SkpResult<SkpModel> model(const source::ReadAt& source, const SkpLimits& limits, const Cancel& cancel) {
  auto bytes = admit(source, limits, cancel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  SkpResult<Prepared> prepared = [&]() -> SkpResult<Prepared> {
    auto header = header::Header::parse(*bytes);
    if (!header) {
      return std::unexpected(
          SkpError{"not a SketchUp model: " + std::string(header.error().text), SkpErrorKind::NotSketchUp});
    }
    // The decoded model is a local of prepare_model, so it is freed before this call returns.
    return contain::contain([&] { return prepare_model(*header, limits, cancel); });
  }();
  // Swapping with an empty buffer gives the memory back now; clearing could keep the capacity
  // allocated while the meshes are built.
  ByteBuf().swap(*bytes);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (cancelled(cancel)) return std::unexpected(SkpError{std::string(kReadingCancelled), SkpErrorKind::Cancelled});
  auto built = organized(std::move(prepared->scene), std::move(prepared->organization), limits, cancel);
  if (!built) return std::unexpected(std::move(built.error()));
  built->location = std::move(prepared->location);
  built->geometry.shadow_time = prepared->shadow_time;
  auto& notes = built->geometry.appearance.notes;
  notes.insert(notes.end(), prepared->notes.begin(), prepared->notes.end());
  // An unusable camera does not fail the model: its message is kept as a remark and the geometry
  // is still returned.
  if (prepared->camera) {
    built->geometry.home_camera = std::move(*prepared->camera);
  } else {
    built->geometry.camera_remark = std::move(prepared->camera.error());
  }
  return built;
}

}  // namespace vornet_skp::geometry
