// The resident geometry entry points, the SDA byte source over the package and
// the model metadata every resident model carries.
#include <algorithm>

#include "vornet-bimx/bxcn/storage.hpp"
#include "vornet-bimx/model/legacy.hpp"
#include "vornet-bimx/model/sda.hpp"

namespace vornet::bimx::model {

namespace {
constexpr const char* kCanceled = "Model loading canceled";
constexpr const char* kNoReader = "model metadata reader unavailable";
}  // namespace

namespace sda::source {

// Passes the library a reduced error and keeps the full Issue in issue_, which the loader prefers
// afterwards. The library error is built first because the Issue is then moved away.
lib::Error Source::record(Issue issue) {
  lib::Error e{issue.kind == IssueKind::SourceChanged ? lib::ErrorKind::SourceChanged : lib::ErrorKind::Io,
               issue.message};
  issue_ = std::move(issue);
  return e;
}

lib::Status Source::check_cancelled() {
  // The library sees cancellation as a plain Io error; only issue_ records that it was a
  // cancellation.
  if (cancelled(cancel_)) {
    issue_ = error::make(IssueKind::Cancelled, kCanceled);
    return lib::fail(lib::ErrorKind::Io, kCanceled);
  }
  return {};
}

lib::Status Source::validate() {
  if (auto ok = check_cancelled(); !ok) return ok;
  if (auto ok = document_->validate(); !ok) return std::unexpected(record(std::move(ok.error())));
  return {};
}

// Reads in pieces of at most 64 KiB so that cancellation is noticed between them: 150,000 bytes
// become 65,536, 65,536 and 18,928. An empty buffer succeeds without touching the document.
lib::Status Source::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    if (auto ok = check_cancelled(); !ok) return ok;
    const std::size_t n = std::min<std::size_t>(65'536, buffer.size() - done);
    if (auto ok = document_->read_exact_at(offset, buffer.subspan(done, n)); !ok)
      return std::unexpected(record(std::move(ok.error())));
    // Checked before the addition, as an unsigned offset would wrap round to the start of the
    // source. This error is not stored in issue_, so it reaches the loader through issue().
    if (offset > UINT64_MAX - n) return lib::malformed("SDA source offset overflow");
    offset += n;
    done += n;
  }
  return {};
}

// Translates library errors back to document kinds. Cancellation has no case here, which is why
// Source keeps its own Issue.
Issue issue(const lib::Error& e) {
  IssueKind kind = IssueKind::Malformed;
  switch (e.kind) {
    case lib::ErrorKind::Malformed: kind = IssueKind::Malformed; break;
    case lib::ErrorKind::Unsupported: kind = IssueKind::Unsupported; break;
    case lib::ErrorKind::ResourceLimit: kind = IssueKind::ResourceLimit; break;
    case lib::ErrorKind::Io: kind = IssueKind::Io; break;
    case lib::ErrorKind::SourceChanged: kind = IssueKind::SourceChanged; break;
  }
  return error::make(kind, e.message);
}

}  // namespace sda::source

// Keeps the rule that a geometry with a camera has no camera remark. A camera from the metadata
// wins, then one already in the geometry; with neither, an existing remark is kept before the new
// one is used. The environment is replaced in every case. Members are moved out, hence the call on
// an rvalue only.
void ModelMetadata::apply_to(vm::ModelGeometry& geometry) && {
  if (home_camera) {
    geometry.home_camera = home_camera;
    geometry.camera_remark.reset();
  } else if (geometry.home_camera) {
    geometry.camera_remark.reset();
  } else if (!geometry.camera_remark) {
    geometry.camera_remark = std::move(home_camera_remark);
  }
  geometry.environment = std::move(environment);
}

// A camera or environment that cannot be read does not stop the model from loading: the reason
// becomes a remark or a note. Only fatal kinds are returned as errors from those two readers.
Result<ModelMetadata> model_metadata(const BimxDocument& document, std::size_t entry, const MetadataReaders& readers,
                                     const CancelCheck& cancel) {
  if (auto ok = operation::check_cancelled(cancel, kCanceled); !ok) return std::unexpected(ok.error());
  ModelMetadata m;
  // An unset reader is turned into an Unsupported error, so it takes the same path as a reader
  // that failed.
  auto camera = readers.home_camera ? readers.home_camera(entry)
                                    : Result<vm::HomeCamera>(error::fail(IssueKind::Unsupported, kNoReader));
  if (camera) {
    m.home_camera = *camera;
  } else if (is_fatal(camera.error().kind)) {
    return std::unexpected(camera.error());
  } else {
    m.home_camera_remark = camera.error().message;
  }
  auto environment = readers.environment ? readers.environment(entry)
                                         : Result<vm::Environment>(error::fail(IssueKind::Unsupported, kNoReader));
  if (environment) {
    m.environment = std::move(*environment);
  } else if (is_fatal(environment.error().kind)) {
    return std::unexpected(environment.error());
  } else {
    m.environment = vm::Environment{};
    m.environment.notes = {"Environment unavailable: " + environment.error().message};
  }
  // Legacy payloads get a second chance at a background through their settings. Unlike the readers
  // above, a failure in this step ends the call whatever its kind.
  if (!m.environment.background) {
    auto payload = document.selected_payload(entry, {});
    if (!payload) return std::unexpected(payload.error());
    if (payload->kind == catalog::PayloadKind::Legacy)
      if (auto ok = legacy::settings_background(document, entry, m, cancel); !ok) return std::unexpected(ok.error());
  }
  // Comes after all the reads, so nothing is returned unless the source still validates once they
  // are done.
  if (auto ok = document.validate_source(); !ok) return std::unexpected(ok.error());
  return m;
}

// An empty optional means the entry's payload is not SDA, which is not an error. Otherwise the
// table is read and parsed, the geometry built, and the metadata attached.
Result<std::optional<ResidentSda>> resident_sda_geometry(const BimxDocument& document, std::size_t entry,
                                                         const SdaHooks& hooks, const Reserve& reserve,
                                                         const MetadataReaders& readers, const CancelCheck& cancel) {
  namespace lib = ::vornet::sda;
  auto payload = document.selected_payload(entry, cancel);
  if (!payload) return std::unexpected(payload.error());
  if (payload->kind != catalog::PayloadKind::Sda) return std::optional<ResidentSda>{};
  vm::SourceElementKinds kinds;
  if (readers.element_kinds) {
    auto k = readers.element_kinds(entry, cancel);
    if (!k) return std::unexpected(k.error());
    kinds = std::move(*k);
  }
  auto member = document.member(payload->member);
  if (!member) return std::unexpected(member.error());
  const Path& path = (*member)->path;
  auto range = bxcn::payload_range(document.source(), **member);
  if (!range) return std::unexpected(error::at(range.error(), path));
  sda::source::Source source(document.source(), cancel);
  Result<sda::resident::Built> built = std::unexpected(Issue{});
  {
    // Wrapped in a lambda so that every early return lands at the same place, where the source's
    // recorded issue is examined before the result.
    auto chain = [&]() -> Result<sda::resident::Built> {
      auto offset = lib::table_offset(source, range->start, range->end);
      if (!offset) return std::unexpected(sda::source::issue(offset.error()));
      // The offset is relative to the payload, and the table runs from there to its end. For a
      // payload from 1,000 to 5,000 with offset 3,000, the length is 1,000 and the reservation
      // below is 8 * 1,000 + 69,632 = 77,632.
      const std::uint64_t length = (range->end - range->start) - *offset;
      // Declared outside the if so that it is held until the lambda returns, through parsing and
      // building.
      Reservation table_held;
      if (reserve) {
        auto r = reserve(8 * length + 69'632);
        if (!r) return error::fail(IssueKind::ResourceLimit, r.error().message);
        table_held = std::move(*r);
      }
      auto table = lib::source::read(source, range->start + *offset, range->end, length);
      if (!table) return std::unexpected(sda::source::issue(table.error()));
      // The pool reader and the catalogue parser share this cursor, and the parser needs the
      // reader's pools, so their order is fixed. The cursor works on the table's bytes and must
      // not be used once the table is cleared.
      lib::binary::Cursor cursor{*table};
      auto reader = lib::PoolReader::from_table(source, range->start, *offset, cursor);
      if (!reader) return std::unexpected(sda::source::issue(reader.error()));
      auto catalog = lib::catalog::parse(cursor, reader->pools(), *offset);
      if (!catalog) return std::unexpected(sda::source::issue(catalog.error()));
      if (auto ok = source.validate(); !ok) return std::unexpected(sda::source::issue(ok.error()));
      *table = {};
      return sda::resident::build(std::move(*catalog), *reader, entry, kinds.rooms, hooks, reserve, cancel);
    };
    built = chain();
  }
  // Tested first because it holds the exact cause, such as cancellation, where built would only
  // show Io. It also fails the load if the chain itself succeeded.
  if (source.issue()) return std::unexpected(error::at(*source.issue(), path));
  if (!built) return std::unexpected(error::at(built.error(), path));
  auto metadata = model_metadata(document, entry, readers, cancel);
  if (!metadata) return std::unexpected(metadata.error());
  ResidentSda out;
  out.geometry = std::move(built->geometry);
  out.geometry.environment = std::move(metadata->environment);
  // Assigned directly, not through apply_to, so a camera or remark set by the build is overwritten
  // even when the metadata has none.
  out.geometry.home_camera = metadata->home_camera;
  out.geometry.camera_remark = std::move(metadata->home_camera_remark);
  out.reservation = std::move(built->reservation);
  out.outlines = std::move(built->outlines);
  // Moved only now, since the build above still needed the rooms.
  out.zones = std::move(kinds.rooms);
  out.glazing_hosts = std::move(kinds.glazing_hosts);
  return std::optional<ResidentSda>(std::move(out));
}

// Gives one texture per input in the same order, each cut out of its decoded image. The first
// failure discards the whole result.
Result<std::vector<vm::ModelTexture>> prepare_rgba(const std::vector<texture::SourceTexture>& textures,
                                                   const CancelCheck& cancel) {
  std::vector<vm::ModelTexture> out;
  for (const auto& t : textures) {
    auto level = t.decode_mip(0, cancel);
    if (!level) {
      const IssueKind kind = level.error().kind == texture::ErrorKind::Cancelled       ? IssueKind::Cancelled
                             : level.error().kind == texture::ErrorKind::Unsupported   ? IssueKind::Unsupported
                             : level.error().kind == texture::ErrorKind::ResourceLimit ? IssueKind::ResourceLimit
                                                                                       : IssueKind::Malformed;
      return error::fail(kind, level.error().message);
    }
    const texture::Origin o = t.origins.empty() ? texture::Origin{} : t.origins.front();
    // The sums are widened to 64 bits so they cannot wrap. In an image 128 wide, a region 32 wide
    // fits at x = 96 but not at 97. The row copies below depend on this test to stay inside the
    // decoded pixels.
    if (static_cast<std::uint64_t>(o.x) + t.size.width > level->size.width ||
        static_cast<std::uint64_t>(o.y) + t.size.height > level->size.height)
      return error::fail(IssueKind::Malformed, "Texture region outside its source image");
    vm::ModelTexture m;
    m.source_id.bytes = t.id;
    m.width = t.size.width;
    m.height = t.size.height;
    m.mips = 1;
    m.pixels.resize(static_cast<std::size_t>(m.width) * m.height * 4);
    for (std::uint32_t y = 0; y < m.height; ++y) {
      // Source rows are as wide as the full image, target rows only as wide as the region. With
      // origin (2,1) and an image width of 8, the first row starts at byte (1 * 8 + 2) * 4 = 40.
      const std::size_t from = (static_cast<std::size_t>(o.y + y) * level->size.width + o.x) * 4;
      std::copy_n(level->pixels.begin() + static_cast<std::ptrdiff_t>(from), m.width * 4ULL,
                  m.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * m.width * 4));
    }
    // Starts at 3 and steps by 4 to visit only the alpha bytes; a single value other than 255
    // marks the texture as having alpha.
    for (std::size_t i = 3; i < m.pixels.size(); i += 4)
      if (m.pixels[i] != 255) m.has_alpha = true;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace vornet::bimx::model
