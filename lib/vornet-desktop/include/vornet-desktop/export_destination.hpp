#pragma once
// Where exports go and how they are written (through the content library's
// export files): a hidden exclusive temporary beside the destination, fully
// synced, then published by one rename that never replaces a file which
// appeared meanwhile. An existing file is replaced only when the user
// chose it, it is not a BIMx project and it is unchanged at publication.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-base/cancel.hpp"
#include "vornet-content/export/destination.hpp"
#include "vornet-content/source.hpp"
#include "vornet-desktop/native_fs.hpp"

namespace vornet::desktop {

// Tells whether a file is a BIMx project (it must never be replaced by an export);
// an error text when the file cannot be examined.
using ProjectCheck = std::function<std::expected<bool, std::string>(content::source::ReadAt& source)>;

class Destination {
 public:
  // A path from the save dialog: the extension is added when missing or different.
  static std::expected<Destination, app::Failure> select(const std::filesystem::path& path, bool png,
                                                         const ProjectCheck& is_project);
  // A path whose extension must already be "png" or "pdf" (ASCII case ignored).
  static std::expected<Destination, app::Failure> select_exact(const std::filesystem::path& path, bool png,
                                                               const ProjectCheck& is_project);
  // A path named by an agent: absolute, and nothing may be there.
  static std::expected<Destination, app::Failure> new_file(const std::filesystem::path& path);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // The stamp of the existing file the user chose to replace; nothing for a new file.
  [[nodiscard]] const std::optional<Stamp>& replaces() const noexcept { return replaces_; }

 private:
  Destination(std::filesystem::path path, std::optional<Stamp> replaces)
      : path_(std::move(path)), replaces_(replaces) {}
  std::filesystem::path path_;
  std::optional<Stamp> replaces_;
};

// The byte writer an exporter writes into: 8,192 bytes of buffer over the
// export's hidden temporary file.
using ExportWriter = content::exporting::FileOutput;

}  // namespace vornet::desktop

namespace vornet::desktop::export_destination {

// A file name from a sheet title: at most 180 bytes of it, unsafe characters
// replaced by "_", white space and full stops trimmed, else the fallback; then
// ".png" or ".pdf".
std::string suggested_name(std::string_view title, std::string_view fallback, bool png);

// A sheet export: the writer's failure is returned unchanged; after the data is
// synced the source is checked and cancellation honoured before publishing.
using SheetWriter = std::function<std::expected<void, app::Failure>(ExportWriter&)>;
using SourceCheck = std::function<std::expected<void, app::Failure>()>;
std::expected<std::filesystem::path, app::Failure> write_sheet(const Destination& destination,
                                                               const SheetWriter& writer,
                                                               const SourceCheck& validate_source,
                                                               const CancelCheck& cancelled);

// A still image: the writer's error text becomes "export.not_saved".
using StillWriter = std::function<std::expected<void, content::exporting::IoError>(ExportWriter&)>;
std::expected<std::filesystem::path, app::Failure> write_still(const Destination& destination,
                                                               const StillWriter& writer);

}  // namespace vornet::desktop::export_destination
