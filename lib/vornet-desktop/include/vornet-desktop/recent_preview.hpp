#pragma once
// The home screen's preview cache: one record file per recent project in the
// folder "home-previews-p1-r2" beside the display cache, reused while the
// project file is unchanged. A record is the magic "VRPREV3\n", a 32-bit
// little-endian header length, a compact JSON header {"origin","revision",
// "title"} of at most 4,096 bytes and an optional PNG picture; at most 4 MiB in
// all. The folder's lock (taken without waiting) serialises every reader and
// writer, across threads and viewer processes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-base/cancel.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-document/project.hpp"
#include "vornet-desktop/owned_lock.hpp"

namespace vornet::desktop::recent_preview {

using PathBytes = std::string;

inline constexpr std::string_view kFolder = "home-previews-p1-r2";
inline constexpr std::string_view kMagic = "VRPREV3\n";
inline constexpr std::uint32_t kHeaderLimit = 4096;
inline constexpr std::uint64_t kRecordLimit = 4'194'304;
inline constexpr std::uint64_t kReadReservation = 25'165'824;
inline constexpr std::uint64_t kPrepareReservation = 100'663'296;
inline constexpr std::uint64_t kWriteReservation = 33'554'432;
inline constexpr std::uint64_t kAdmittedOverhead = 8'192;
inline constexpr std::uint32_t kFitWidth = 1024;
inline constexpr std::uint32_t kFitHeight = 512;
inline constexpr std::size_t kPruneScan = 512;

// A preview held in memory, never changed after it is made.
struct AdmittedPreview {
  document::ProjectPreview preview;
  std::string revision;
  content::Reservation reservation;
};
using SharedPreview = std::shared_ptr<const AdmittedPreview>;

// The pending write of one record; holds the folder's lock until dropped.
struct CacheWrite {
  std::filesystem::path path;
  std::filesystem::path source;
  std::string revision;
  std::shared_ptr<content::PreparationBudget> budget;
  durable::OwnedLock lock;
};

struct PreparedPreview {
  std::optional<CacheWrite> cache_write;
  SharedPreview preview;

  // Writes the pending record unless cancelled or the project changed since; silent.
  void persist(const CancelCheck& cancel) const;
};

// "<64 lowercase hex digits of BLAKE3(path bytes)>.vrp"
std::string record_name(std::string_view source);
// The preview folder for a cache base (its last component replaced).
std::filesystem::path folder(const std::filesystem::path& cache_base);

std::expected<PreparedPreview, app::Failure> prepare(const PathBytes& source,
                                                     const std::optional<std::filesystem::path>& cache_base,
                                                     const std::vector<PathBytes>& keep, const CancelCheck& cancel,
                                                     const std::shared_ptr<content::PreparationBudget>& budget);
std::expected<std::shared_ptr<AdmittedPreview>, app::Failure> finish(document::ProjectPreview preview,
                                                                     std::string revision,
                                                                     content::Reservation reservation,
                                                                     const CancelCheck& cancel);
std::expected<document::ProjectPreview, std::string> read(const std::filesystem::path& record,
                                                          std::string_view revision);
// Refuses a record whose header exceeds what `read` accepts, so every record
// written can be read back.
std::expected<void, std::string> write(const std::filesystem::path& record, std::string_view revision,
                                       const document::ProjectPreview& preview);
void prune(const std::filesystem::path& preview_folder, const std::vector<PathBytes>& keep);
std::expected<std::string, app::Failure> stamp(const std::filesystem::path& source);
// The revision stamp, or "Cannot inspect {path}: {error}".
std::expected<std::string, std::string> revision(const std::filesystem::path& source);

}  // namespace vornet::desktop::recent_preview
