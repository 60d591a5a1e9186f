#pragma once
// The session's source as the SketchUp reader reads it.
#include "vornet-content/source_reader.hpp"
#include "vornet-skp/source.hpp"

namespace vornet::content::sketchup {

namespace detail {
inline vornet_skp::SkpErrorKind skp_kind_of(bimx::IssueKind kind) {
  switch (kind) {
    case bimx::IssueKind::Cancelled: return vornet_skp::SkpErrorKind::Cancelled;
    case bimx::IssueKind::SourceChanged: return vornet_skp::SkpErrorKind::SourceChanged;
    case bimx::IssueKind::WorkLimit:
    case bimx::IssueKind::ResourceLimit: return vornet_skp::SkpErrorKind::ResourceLimit;
    case bimx::IssueKind::Internal: return vornet_skp::SkpErrorKind::Internal;
    default: return vornet_skp::SkpErrorKind::Io;
  }
}

// The session's source as the SketchUp reader reads it: failures keep their
// detail, their kind folds into the reader's kinds.
class Source final : public vornet_skp::source::ReadAt {
 public:
  explicit Source(source::Reader& reader) : reader_(&reader) {}
  [[nodiscard]] std::uint64_t length() const override { return reader_->length(); }
  [[nodiscard]] std::expected<void, vornet_skp::SkpError> validate() const override {
    if (auto r = reader_->validate(); !r) return std::unexpected(vornet_skp::SkpError{r.error().message, skp_kind_of(r.error().kind)});
    return {};
  }
  [[nodiscard]] std::expected<void, vornet_skp::SkpError> read_exact_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> buffer) const override {
    if (auto r = reader_->read_exact_at(offset, buffer); !r) {
      return std::unexpected(vornet_skp::SkpError{r.error().message, skp_kind_of(r.error().kind)});
    }
    return {};
  }

 private:
  source::Reader* reader_;
};

}  // namespace detail

}  // namespace vornet::content::sketchup
