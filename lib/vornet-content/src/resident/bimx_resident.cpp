// The session's resident model flow: SketchUp models go to their adapter, BIMx
// models through the BIMx readers with the session's budget, texture
// preparation, progress and (for legacy models) a geometry spool.
#include <new>

#include "bimx_adapter.hpp"
#include "resident/sizes.hpp"
#include "resident/sketchup_parts.hpp"
#include "resident/spools.hpp"
#include "resident/sketchup_resident.hpp"
#include "vornet-content/issue.hpp"
#include "vornet-content/session.hpp"

namespace vornet::content {

namespace {

namespace bm = bimx::model;

// The reader holds reservations as opaque shares; every one of them comes from
// `reserve_callback`, so the share is a content reservation.
bm::Reservation share(Reservation reservation) { return std::make_shared<Reservation>(std::move(reservation)); }

// The cast is valid because `share` made the object, so a share from elsewhere must not come here.
// The reservation is moved out of the shared object and the handle cleared, which leaves any other
// copy of the share holding a moved-from reservation. A null share becomes an Internal error, so
// no model goes on without accounting.
Result<Reservation> take(bm::Reservation& shared) {
  if (!shared) return std::unexpected(Error(ErrorKind::Internal, "Resource accounting unavailable"));
  Reservation out = std::move(*static_cast<Reservation*>(shared.get()));
  shared.reset();
  return out;
}

// Variant costs for the SDA reader: BC blocks are cheapest where the GPU
// samples them, Basis files where they transcode straight into the device's
// format, raw RGBA otherwise.
std::uint8_t variant_costs(const textures::ModelTextureCapabilities& caps) {
  // BC is tested first, so a device that offers both BC and encoded formats gets 1, not 2.
  if (caps.bc) return 1;
  if (caps.encoded) return 2;
  return 0;
}

}  // namespace

// Success may carry a null pointer when there is no legacy backing or it offers no spool, so a
// caller tests the result and then the pointer.
Result<std::unique_ptr<bimx::model::GeometrySpool>> ContentSession::disk_export(std::uint64_t bytes) {
  return resident::disk_export(legacy_.get(), bytes);
}

// Tries the SDA reader first and falls back to the legacy reader when that finds no SDA geometry.
// Both routes end with geometry, zones and one reservation, which the common tail marks as
// allocated and packs. The hooks capture locals by reference, so the readers may use them only
// during this call.
Result<ResidentModel> ContentSession::resident_model_with_progress(std::uint64_t entry,
                                                                   const textures::TextureFormats& formats,
                                                                   const CancelCheck& cancel,
                                                                   const ResidentProgress& progress) {
  if (auto ok = validate(); !ok) return std::unexpected(ok.error());
  if (auto* skp = std::get_if<std::unique_ptr<sketchup::Document>>(&document_))
    return resident::sketchup_resident_model(**skp, entry, formats, budget_, cancel);
  // SketchUp has already returned, so a null pointer here means the document is a PDF.
  auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_);
  if (doc == nullptr) return std::unexpected(Error(ErrorKind::Unsupported, std::string(kPdfHasNoModel)));
  const auto known = formats.get();
  if (!known) return std::unexpected(known.error());
  // Refers into `known`, which therefore has to stay alive for as long as the `prepare` hook can
  // run.
  const textures::ModelTextureCapabilities& caps = *known;
  const bimx::BimxDocument& reader = (*doc)->reader();
  const auto index = static_cast<std::size_t>(entry);

  // Gathers the textures of every `prepare` call. The reader gets back just the model records,
  // while the prepared textures stay here until the result is built.
  textures::ModelTextures accumulated;
  // Readers speak in issues and opaque shares, so budget errors are converted on the way in and
  // `from_issue` turns them back when the reader returns them.
  bm::Reserve reserve = [this](std::uint64_t bytes) -> bimx::Result<bm::Reservation> {
    auto r = budget_->reserve_parts(ResourceClass::Content, bytes, 0);
    if (!r) return std::unexpected(to_issue(r.error()));
    return share(std::move(*r));
  };
  bm::PrepareTextures prepare =
      [&](const std::vector<texture::SourceTexture>& sources) -> bimx::Result<std::vector<model::ModelTexture>> {
    auto prepared = textures::ModelTextures::prepare_with_color_shifts(sources, {}, caps, budget_, cancel);
    if (!prepared) return std::unexpected(to_issue(prepared.error()));
    accumulated.append(std::move(prepared->first));
    return std::move(prepared->second);
  };
  // An empty `progress` is allowed and simply drops the reports. The cast needs both stage enums
  // to keep the same numeric values.
  bm::Progress forward = [&](bm::ResidentStage stage, std::uint64_t done, std::uint64_t total) {
    if (progress) progress(static_cast<ResidentStage>(stage), done, total);
  };
  bm::MetadataReaders readers;
  readers.element_kinds = [&](std::size_t e, const CancelCheck& c) -> bimx::Result<model::SourceElementKinds> {
    auto kinds = (*doc)->model_element_kinds(e, c);
    if (!kinds) return std::unexpected(to_issue(kinds.error()));
    return std::move(*kinds);
  };
  readers.environment = [&](std::size_t e) -> bimx::Result<model::Environment> {
    auto env = (*doc)->environment(e);
    if (!env) return std::unexpected(to_issue(env.error()));
    return std::move(*env);
  };
  readers.home_camera = [&](std::size_t e) -> bimx::Result<model::HomeCamera> {
    auto camera = (*doc)->home_camera(e);
    if (!camera) return std::unexpected(to_issue(camera.error()));
    return *camera;
  };

  bm::SdaHooks sda_hooks{prepare, forward, variant_costs(caps), caps.etc_rgb};
  auto sda = bm::resident_sda_geometry(reader, index, sda_hooks, reserve, readers, cancel);
  if (!sda) return std::unexpected(from_issue(sda.error()));

  model::ModelGeometry geometry;
  std::optional<Reservation> held;
  model::SourceZones elements;
  // A successful but empty result means the entry has no SDA geometry, which is no error and leads
  // to the legacy branch.
  if (*sda) {
    auto reservation = take((*sda)->reservation);
    if (!reservation) return std::unexpected(reservation.error());
    geometry = std::move((*sda)->geometry);
    held.emplace(std::move(*reservation));
    elements.zones = std::move((*sda)->zones);
    elements.glazing_hosts = std::move((*sda)->glazing_hosts);
    elements.outlines = std::move((*sda)->outlines);
  } else {
    bm::LegacyHooks hooks;
    hooks.reserve = reserve;
    hooks.prepare = prepare;
    hooks.progress = forward;
    // The choice between memory and disk is made in `geometry_spool`; a null `legacy_` leaves it
    // memory alone.
    hooks.spool = [this](std::uint64_t bytes) -> bimx::Result<std::unique_ptr<bm::GeometrySpool>> {
      auto spool = resident::geometry_spool(*budget_, legacy_.get(), bytes);
      if (!spool) return std::unexpected(to_issue(spool.error()));
      return std::move(*spool);
    };
    auto legacy = bm::resident_legacy_geometry(reader, index, hooks, readers, cancel);
    if (!legacy) return std::unexpected(from_issue(legacy.error()));
    auto reservation = take(legacy->reservation);
    if (!reservation) return std::unexpected(reservation.error());
    geometry = std::move(legacy->geometry);
    held.emplace(std::move(*reservation));
    // Done once the geometry has its final containers, since the new size is measured from their
    // capacities, and before the reservation is marked as allocated.
    if (auto ok = release_preparation_headroom(geometry, *held); !ok) return std::unexpected(ok.error());
    // The legacy result brings its own zones but no glazing hosts, so the element kinds are read
    // here and the legacy zones are then added to their rooms.
    auto kinds = (*doc)->model_element_kinds(entry, cancel);
    if (!kinds) return std::unexpected(kinds.error());
    elements.zones = std::move(kinds->rooms);
    elements.glazing_hosts = std::move(kinds->glazing_hosts);
    elements.zones.insert(legacy->zones.begin(), legacy->zones.end());
  }
  if (auto ok = held->phase(ReservationPhase::Allocated); !ok) return std::unexpected(ok.error());
  // Geometry and reservation travel together from here, so the memory stays accounted for along
  // with the model that uses it.
  PreparedModel prepared{std::move(geometry), std::move(*held), std::move(elements)};
  // `geometry` has been moved from, so the notes go to the copy inside `prepared`. The warnings
  // are copied, and `accumulated` still carries them in the result.
  sketchup::append_notes(prepared.geometry.appearance.notes, accumulated.warnings);
  return ResidentModel{std::move(prepared), std::move(accumulated)};
}

// Counts container capacity, not element count, because spare capacity is memory too. The sum
// saturates instead of wrapping, so an absurd size is refused by the budget and never looks small.
Status release_preparation_headroom(const model::ModelGeometry& geometry, Reservation& reservation) {
  const std::uint64_t held = resident::sat_add(resident::container_bytes(geometry), kLegacyHeadroom);
  // The reader reserved for its worst case, so this normally shrinks; a model
  // that outgrew the estimate asks the budget for the difference instead of
  // failing while memory is free.
  return reservation.resize_to(held, 0);
}

}  // namespace vornet::content
