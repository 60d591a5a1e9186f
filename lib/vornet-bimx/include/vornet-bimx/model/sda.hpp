/*
 * Turns a decoded SDA catalog and its pooled bytes into geometry, outlines and the budget
 * reservation that covers them. resident::build consumes the catalog and reads through the
 * PoolReader it is handed. A texture goes from an id to a Descriptor, then to a mip layout
 * (raw_layout for raw encodings, basis_layout for Basis files), and ends as a SourceTexture. The
 * texture and atlas helpers fail with plain strings, while resident::build and VariantBounds
 * report an Issue.
 */
#pragma once
// The SDA resident build and its appearance pieces: vertex attributes and
// material ranges, texture descriptors through alias chains, variant choice,
// atlas regions, and the byte source over the package member.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vornet-bimx/model/resident.hpp"
#include "vornet-sda/pools.hpp"
#include "vornet-texture/layout.hpp"

namespace vornet::bimx::model::sda {

namespace lib = ::vornet::sda;

namespace source {
// The SDA byte source over the document; keeps the detailed issue behind every
// error it reports, so the entry point can return the package's own failure.
class Source final : public lib::source::ReadAt {
 public:
  // Only the document's address is kept, so the document must outlive this source; the cancel
  // check is owned.
  Source(bimx::source::ReadAt& document, CancelCheck cancel) : document_(&document), cancel_(std::move(cancel)) {}
  [[nodiscard]] std::uint64_t length() const override { return document_->length(); }
  lib::Status validate() override;
  lib::Status check_cancelled() override;
  lib::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  // Empty until a failure is recorded. The reference points into this object, so copy the issue
  // out before the source is destroyed.
  [[nodiscard]] const std::optional<Issue>& issue() const { return issue_; }

 private:
  lib::Error record(Issue issue);
  bimx::source::ReadAt* document_;
  CancelCheck cancel_;
  std::optional<Issue> issue_;
};
[[nodiscard]] Issue issue(const lib::Error& e);
}  // namespace source

[[nodiscard]] Issue placement_error(const lib::Error& e);
[[nodiscard]] vm::ModelId model_id(const lib::data::Id& id);

namespace appearance {
Status attributes(vm::ModelMesh& mesh, const lib::data::Mesh& decoded, const lib::placement::Transform& transform,
                  vm::ModelAppearance& appearance);
// Reads the geometry without changing it. The map it returns is the input of bind_resident, so it
// has to run first.
std::map<vm::ModelId, lib::data::Id> resident_materials(const std::vector<lib::data::Material>& materials,
                                                        const vm::ModelGeometry& geometry);
void bind_resident(vm::ModelAppearance& appearance, const std::map<vm::ModelId, lib::data::Id>& map);
}  // namespace appearance

namespace texture {
// chain, base and variant are non-owning pointers: the textures must outlive the descriptor, and
// their vector must not reallocate meanwhile.
struct Descriptor {
  std::vector<const lib::data::Texture*> chain;
  const lib::data::Texture* base = nullptr;
  const lib::data::TextureVariant* variant = nullptr;
  std::optional<::vornet::texture::MipEncoding> raw;
  std::uint32_t mips = 0;
  // No layout for a Basis variant.
  [[nodiscard]] std::expected<std::optional<::vornet::texture::MipLayout>, std::string> raw_layout(
      std::uint64_t available) const;
};
std::expected<Descriptor, std::string> descriptor(const std::vector<lib::data::Texture>& textures,
                                                  const lib::data::Id& id, std::uint8_t option_a, bool option_b,
                                                  const CancelCheck& cancel);
std::expected<std::uint64_t, std::string> basis_length(std::span<const std::uint8_t> head);
std::expected<::vornet::texture::MipLayout, std::string> basis_layout(std::span<const std::uint8_t> file,
                                                                      ::vornet::texture::Size size,
                                                                      const CancelCheck& cancel);
// The requested id is passed separately because an alias and the base texture behind it can have
// different ids.
std::expected<::vornet::texture::SourceTexture, std::string> resident_region(const lib::data::Id& requested,
                                                                             const Descriptor& descriptor,
                                                                             const ::vornet::texture::MipLayout& layout,
                                                                             std::span<const std::uint8_t> bytes);
}  // namespace texture

namespace atlas {
struct Step {
  ::vornet::texture::Size size;
  std::uint32_t levels = 0;
};
// Takes and returns a size with a level count, so one step's result can be the enclosing input of
// the next alias.
std::expected<Step, std::string> layout(::vornet::texture::Size enclosing, std::uint32_t levels,
                                        const lib::data::Texture& alias);
}  // namespace atlas

namespace resident {
class VariantBounds {
 public:
  VariantBounds(const std::vector<lib::data::Texture>& textures, const lib::catalog::Pools& pools);
  [[nodiscard]] Result<std::uint64_t> end(const lib::data::TextureVariant& variant) const;

 private:
  // Ordered by id, then offset: (A, 4096) sorts before (A, 9000), and both before (B, 0). Variants
  // sharing a start collapse into one entry.
  std::set<std::pair<lib::data::Id, std::uint64_t>> starts_;
  std::map<lib::data::Id, std::uint64_t> lengths_;
};

struct Built {
  vm::ModelGeometry geometry;
  // Keep this as long as the geometry; dropping the last reference returns the bytes to the
  // budget.
  Reservation reservation;
  Outlines outlines;
};
// The zones are an input here, whereas the legacy build returns them.
[[nodiscard]] Result<Built> build(lib::catalog::ModelCatalog catalog, lib::PoolReader& reader,
                                  std::uint64_t model_index, const std::set<vm::ModelId>& zones, const SdaHooks& hooks,
                                  const Reserve& reserve, const CancelCheck& cancel);
}  // namespace resident

}  // namespace vornet::bimx::model::sda
