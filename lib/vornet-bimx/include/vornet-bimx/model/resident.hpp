#pragma once
// The door through which the content session asks a BIMx document for the
// resident 3D model of one model entry, stored either as an SDA archive or as a
// legacy ZRES archive: the hooks the caller supplies (budget reservations,
// texture preparation, progress, the legacy spool), the model metadata every
// resident model carries, and the two entry points.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/issue.hpp"
#include "vornet-model/geometry.hpp"
#include "vornet-texture/source.hpp"
#include "vornet-zres/source.hpp"

namespace vornet::bimx::model {

namespace vm = ::vornet::model;

// Bytes reserved from the caller's preparation budget. The reader only holds
// it: dropping the last reference returns the bytes.
using Reservation = std::shared_ptr<void>;

enum class ResidentStage : std::uint8_t { Geometry = 0, Textures = 1 };

using Reserve = std::function<Result<Reservation>(std::uint64_t bytes)>;
using PrepareTextures =
    std::function<Result<std::vector<vm::ModelTexture>>(const std::vector<texture::SourceTexture>& textures)>;
using Progress = std::function<void(ResidentStage stage, std::uint64_t done, std::uint64_t total)>;

// Storage for the legacy geometry member: appended in order, sealed once, then
// only read.
class GeometrySpool : public zres::source::ReadAt {
 public:
  virtual zres::Status append(std::span<const std::uint8_t> bytes) = 0;
  virtual zres::Status seal() = 0;
};

using Spool = std::function<Result<std::unique_ptr<GeometrySpool>>(std::uint64_t length)>;

// A spool over host memory sized by the admitted length; it lends its bytes.
class MemorySpool final : public GeometrySpool {
 public:
  explicit MemorySpool(std::uint64_t admitted) : admitted_(admitted) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
  zres::Status validate() override { return {}; }
  [[nodiscard]] std::optional<zres::source::Bytes> borrow_range(std::uint64_t start, std::uint64_t end) override;
  zres::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  zres::Status append(std::span<const std::uint8_t> bytes) override;
  zres::Status seal() override;

 private:
  std::uint64_t admitted_;
  std::vector<std::uint8_t> bytes_;
  bool sealed_ = false;
};

struct SdaHooks {
  PrepareTextures prepare;
  Progress progress;
  std::uint8_t option_a = 0;  // texture variant costs (0, 1 or 2)
  bool option_b = false;      // ETC RGB variants are candidates
};

struct LegacyHooks {
  Reserve reserve;
  Spool spool;
  PrepareTextures prepare;
  Progress progress;
};

// The metadata readers of the document that the entry points use; an empty
// reader counts as a soft failure ("model metadata reader unavailable") and no
// zone elements.
struct MetadataReaders {
  std::function<Result<vm::SourceElementKinds>(std::size_t entry, const CancelCheck& cancel)> element_kinds;
  std::function<Result<vm::Environment>(std::size_t entry)> environment;
  std::function<Result<vm::HomeCamera>(std::size_t entry)> home_camera;
};

struct ModelMetadata {
  vm::Environment environment;
  std::optional<vm::HomeCamera> home_camera;
  std::optional<std::string> home_camera_remark;

  // Moves the metadata into a geometry built by the legacy reader.
  void apply_to(vm::ModelGeometry& geometry) &&;
};

using Outlines = std::map<vm::ModelId, std::vector<std::array<std::uint32_t, 2>>>;

struct ResidentSda {
  vm::ModelGeometry geometry;
  Reservation reservation;
  Outlines outlines;
  std::set<vm::ModelId> zones;
  std::map<vm::ModelId, vm::GlazingHost> glazing_hosts;
};

struct ResidentLegacy {
  vm::ModelGeometry geometry;
  Reservation reservation;
  std::set<vm::ModelId> zones;
};

[[nodiscard]] Result<ModelMetadata> model_metadata(const BimxDocument& document, std::size_t entry,
                                                   const MetadataReaders& readers, const CancelCheck& cancel);

// Nothing when the entry's payload is not an SDA archive (try the legacy reader).
[[nodiscard]] Result<std::optional<ResidentSda>> resident_sda_geometry(const BimxDocument& document, std::size_t entry,
                                                                       const SdaHooks& hooks, const Reserve& reserve,
                                                                       const MetadataReaders& readers,
                                                                       const CancelCheck& cancel);

[[nodiscard]] Result<ResidentLegacy> resident_legacy_geometry(const BimxDocument& document, std::size_t entry,
                                                              const LegacyHooks& hooks, const MetadataReaders& readers,
                                                              const CancelCheck& cancel);

// A texture preparer for tools and tests: level 0 of each source texture decoded
// to RGBA8 and cut to the texture's own region.
[[nodiscard]] Result<std::vector<vm::ModelTexture>> prepare_rgba(const std::vector<texture::SourceTexture>& textures,
                                                                 const CancelCheck& cancel);

}  // namespace vornet::bimx::model
