#pragma once
// The home screen's metadata cache: one compact JSON record of at most 8,192
// bytes per recent project ({"author","project","revision","title"}) in the
// folder "home-metadata-p1-r3" beside the display cache, reused while the
// project file is unchanged; and the availability check of a recent file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-document/project.hpp"

namespace vornet::desktop::recent_metadata {

using PathBytes = std::string;

// The records of the folder before (r2) hold no title or author for PDF files,
// which now report theirs; a new folder keeps them from being trusted.
inline constexpr std::string_view kFolder = "home-metadata-p1-r3";
inline constexpr std::uint64_t kRecordLimit = 8192;
inline constexpr std::size_t kTextLimit = 256;
inline constexpr std::string_view kNotRegular = "Source is not a regular file";

namespace issue {
struct Missing {
  friend bool operator==(const Missing&, const Missing&) = default;
};
struct Unreadable {
  std::string text;
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
}  // namespace issue
using SourceIssue = std::variant<issue::Missing, issue::Unreadable>;

// "<64 lowercase hex digits of BLAKE3(path bytes)>.json"
std::string record_name(std::string_view source);
std::filesystem::path folder(const std::filesystem::path& cache_base);

std::expected<document::ProjectMetadata, std::string> load(const PathBytes& source,
                                                           const std::optional<std::filesystem::path>& cache_base,
                                                           const CancelCheck& cancel);
std::expected<document::ProjectMetadata, std::string> read(const std::filesystem::path& record,
                                                           std::string_view revision);
std::optional<SourceIssue> source_issue(const PathBytes& source);
void prune(const std::filesystem::path& cache_base, const std::vector<PathBytes>& keep);

}  // namespace vornet::desktop::recent_metadata
