#pragma once
// Where the legacy reader writes a model's decoded geometry before building
// meshes from it: host memory held under a budget reservation, or a disk spool
// of the desktop library's legacy backing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vornet-bimx/model/resident.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/resident/legacy_backing.hpp"

namespace vornet::content::resident {

using GeometrySpool = bimx::model::GeometrySpool;

// The in-memory spool: a buffer of exactly `admitted` bytes, accounted for by
// its reservation.
class RamExport final : public GeometrySpool {
 public:
  RamExport(std::vector<std::uint8_t> buffer, Reservation reservation, std::uint64_t admitted)
      : buffer_(std::move(buffer)), reservation_(std::move(reservation)), admitted_(admitted) {}
  [[nodiscard]] std::uint64_t length() const override { return buffer_.size(); }
  zres::Status validate() override { return {}; }
  [[nodiscard]] std::optional<zres::source::Bytes> borrow_range(std::uint64_t start, std::uint64_t end) override;
  zres::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  zres::Status append(std::span<const std::uint8_t> bytes) override;
  zres::Status seal() override;
  [[nodiscard]] const Reservation& reservation() const { return reservation_; }

 private:
  std::vector<std::uint8_t> buffer_;
  Reservation reservation_;
  std::uint64_t admitted_;
};

// A disk spool of the desktop library presented to the legacy reader; every call is
// forwarded and content errors come back as reader errors of the same detail.
class HostSpool final : public GeometrySpool {
 public:
  explicit HostSpool(std::unique_ptr<Spool> spool) : spool_(std::move(spool)) {}
  [[nodiscard]] std::uint64_t length() const override { return spool_->length(); }
  zres::Status validate() override;
  zres::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  zres::Status append(std::span<const std::uint8_t> bytes) override;
  zres::Status seal() override;

 private:
  std::unique_ptr<Spool> spool_;
};

zres::Error to_zres(const Error& error);

// Asks the backing for a disk spool of `bytes`; no backing, or a backing that
// offers none, gives no spool.
Result<std::unique_ptr<GeometrySpool>> disk_export(LegacyBacking* backing, std::uint64_t bytes);

// The spool for `bytes` of decoded geometry: disk first when the budget would
// rather not hold them, else memory, else disk after all.
Result<std::unique_ptr<GeometrySpool>> geometry_spool(PreparationBudget& budget, LegacyBacking* backing,
                                                      std::uint64_t bytes);

}  // namespace vornet::content::resident
