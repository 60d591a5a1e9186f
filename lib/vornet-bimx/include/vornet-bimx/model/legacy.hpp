#pragma once
// Reading legacy ZRES archives inside a package: the source adapter, named
// resource reads, the settings member and its background, and the pieces of
// the resident build.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vornet-bimx/model/resident.hpp"
#include "vornet-zres/appearance.hpp"
#include "vornet-zres/archive.hpp"
#include "vornet-zres/geometry.hpp"
#include "vornet-zres/settings.hpp"

namespace vornet::bimx::model::legacy {

// The ZRES source over the package; keeps the document's own issue when the
// package fails under the reader.
class Source final : public zres::source::ReadAt {
 public:
  explicit Source(source::ReadAt& document) : document_(&document) {}
  [[nodiscard]] std::uint64_t length() const override { return document_->length(); }
  zres::Status validate() override;
  zres::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  [[nodiscard]] const std::optional<Issue>& issue() const { return issue_; }

 private:
  zres::Error record(Issue issue);
  source::ReadAt* document_;
  std::optional<Issue> issue_;
};

struct Resource {
  std::vector<std::uint8_t> bytes;
  std::size_t member = 0;
};

struct Resources {
  std::vector<zres::Member> members;
  std::vector<Resource> resources;
};

[[nodiscard]] Issue error(const zres::Error& e);

zres::Result<Resources> read(Source& source, ByteRange payload, const std::vector<std::string>& names,
                             const CancelCheck& cancel, zres::Budget budget);

[[nodiscard]] Result<Resources> zres_read(const BimxDocument& document, std::size_t entry,
                                          const std::vector<std::string>& names, const CancelCheck& cancel,
                                          std::uint64_t encoded, std::uint64_t decoded);
[[nodiscard]] Result<zres::LegacySettings> legacy_settings(const BimxDocument& document, std::size_t entry,
                                                           const CancelCheck& cancel);
[[nodiscard]] Status settings_background(const BimxDocument& document, std::size_t entry, ModelMetadata& metadata,
                                         const CancelCheck& cancel);

namespace appearance {
[[nodiscard]] vm::ModelId identity(std::uint32_t key, std::uint8_t kind);
// Colour and opacity with their fallbacks; remarks go to `appearance`.
[[nodiscard]] std::array<float, 4> surface_color(const zres::appearance::Material& material,
                                                 vm::ModelAppearance& appearance);
}  // namespace appearance

namespace resident {
inline constexpr std::uint64_t kWorking = 33'554'432;
inline constexpr std::uint64_t kOffsetsLimit = 4'194'304;
inline constexpr std::uint64_t kMeshAllowance = 8'388'608;

// The retained size for a geometry span, or nothing on overflow.
[[nodiscard]] std::optional<std::uint64_t> retained_size(std::uint64_t span);

struct Built {
  vm::ModelGeometry geometry;
  std::set<vm::ModelId> zones;
};
[[nodiscard]] Result<Built> build(std::span<const std::uint8_t> offsets, zres::source::ReadAt& spool,
                                  std::uint64_t model_index, const LegacyHooks& hooks, const CancelCheck& cancel);
}  // namespace resident

}  // namespace vornet::bimx::model::legacy
