/*
 * Picks the file an export will go to and puts the finished export there in one step, so that a
 * failed write leaves the target name as it was. Selecting a Destination records the path and,
 * when a file is already there, the stamp of that file. Writing goes through a buffered
 * ExportWriter into a Temporary in the same folder, which is flushed, synced and closed before it
 * takes the target name. A destination without a stamp is published only if the name is still
 * free; one with a stamp is replaced only if the file still matches it. Every early return lets
 * the Temporary remove its file.
 */
#include "vornet-platform/export_destination.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "utf8.hpp"
#include "vornet-platform/file_source.hpp"

namespace vornet::platform {

namespace fs = std::filesystem;
using app::Failure;
using app::FailureCode;

namespace {

// Shared by all exports of the process. Relaxed order is enough, as only the uniqueness of each
// number matters; the process id in the name keeps other processes apart.
std::atomic<std::uint64_t> g_temporary_id{0};
constexpr int kTemporaryAttempts = 16;

// Folds only A to Z, whatever the locale, so "PDF" matches "pdf" and other bytes must be equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The extension as the dialog sees it: text after the last full stop of the file
// name, none for names like ".pdf".
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // ".." needs its own test because its last full stop is at position 1. A name such as "plan."
  // does have an extension, an empty one.
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

Failure not_saved(std::string_view cause) { return Failure(FailureCode::ExportNotSaved).with_cause(cause); }

}  // namespace

// Adds the extension instead of replacing one: "plan.v2" becomes "plan.v2.pdf". The checks for an
// existing file then run on the completed name, the one that will be written.
std::expected<Destination, Failure> Destination::select(const fs::path& path, bool png, const ProjectCheck& is_project) {
  const std::string_view wanted = png ? "png" : "pdf";
  const auto ext = extension_of(path);
  if (!ext || !ascii_iequal(*ext, wanted)) {
    return select_exact(fs::path(path.native() + "." + std::string(wanted)), png, is_project);
  }
  return select_exact(path, png, is_project);
}

std::expected<Destination, Failure> Destination::select_exact(const fs::path& path, bool png,
                                                              const ProjectCheck& is_project) {
  const std::string_view wanted = png ? "png" : "pdf";
  const auto ext = extension_of(path);
  if (!ext || !ascii_iequal(*ext, wanted)) return std::unexpected(Failure::destination_extension(std::string(wanted)));
  auto opened = native_fs::open_destination(path);
  if (!opened) return std::unexpected(not_saved(opened.error().text));
  // Nothing is there yet. The missing stamp later tells write_with that it must not replace
  // anything.
  if (!*opened) return Destination(path, std::nullopt);
  // Stamp and project check both work on the file just opened, not on a second lookup of the path,
  // so they speak of the same file.
  auto pinned = file_source::from_file(std::move((*opened)->file));
  if (!pinned) return std::unexpected(not_saved(pinned.error().text()));
  const Stamp stamp = (*pinned)->stamp;
  FileSource source(*pinned);
  // If the check itself fails, the file might be a project, so the destination is refused in that
  // case too.
  auto project = is_project(source);
  if (!project) return std::unexpected(not_saved(project.error()));
  if (*project) return std::unexpected(Failure(FailureCode::ExportDestinationUnavailable));
  return Destination(path, stamp);
}

std::expected<Destination, Failure> Destination::new_file(const fs::path& path) {
  if (!path.is_absolute()) {
    return std::unexpected(Failure(FailureCode::ExportDestinationUnavailable)
                               .with_cause(fmt::format("Use an absolute path; {} is relative", display(path))));
  }
  struct stat st {};
  // lstat does not follow links, so even a link that leads nowhere counts as taken. The name can
  // still be taken after this look, which is why publishing checks again.
  if (::lstat(path.c_str(), &st) == 0) {
    return std::unexpected(
        Failure(FailureCode::ExportDestinationUnavailable).with_cause(display(path) + std::string(kNeverOverwrites)));
  }
  return Destination(path, std::nullopt);
}

// O_EXCL makes the open fail if the name exists, so a file left by someone else is not written
// into. Only that case moves on to the next number; another error, such as a missing folder, would
// be the same for each name and is returned at once. Mode 0600 keeps the unfinished export to its
// owner.
OsResult<std::pair<Temporary, Fd>> Temporary::create(const fs::path& folder) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::uint64_t id = g_temporary_id.fetch_add(1, std::memory_order_relaxed);
    fs::path candidate = folder / fmt::format(".kestrin-export-{}-{}.tmp", ::getpid(), id);
    Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) return std::pair<Temporary, Fd>(Temporary(std::move(candidate)), std::move(fd));
    if (errno != EEXIST) return std::unexpected(OsError::last());
  }
  return std::unexpected(OsError::other("No temporary export filename is available"));
}

Temporary::~Temporary() {
  // After a successful rename this finds nothing under the old name. The result is ignored, as a
  // destructor has no one to report it to.
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::string> ExportWriter::write(std::span<const std::uint8_t> bytes) {
  // Flushing first keeps the bytes in order: whenever the large write below bypasses the buffer,
  // the buffer is empty by then.
  if (buffer_.size() + bytes.size() > kCapacity) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  if (bytes.size() >= kCapacity) {
    auto written = native_fs::write_all(fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!written) return std::unexpected(written.error().text);
    return {};
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, std::string> ExportWriter::write(std::string_view bytes) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, std::string> ExportWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = native_fs::write_all(fd_, {reinterpret_cast<const char*>(buffer_.data()), buffer_.size()});
  // Cleared before the result is looked at, so bytes of a failed write are not sent a second time
  // by a later flush.
  buffer_.clear();
  if (!written) return std::unexpected(written.error().text);
  return {};
}

}  // namespace vornet::platform

namespace vornet::platform::export_destination {

namespace fs = std::filesystem;
using app::Failure;
using app::FailureCode;

namespace {

// Control characters and those that separate paths or are reserved in Windows file names.
bool unsafe(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|': return true;
    default: return false;
  }
}

// The full stop and Unicode white space, which are taken off both ends of a suggested name.
bool trimmed(char32_t cp) {
  if (cp == U'.') return true;
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

struct Prepared {
  fs::path folder;
};

std::expected<Prepared, Failure> folder_of(const Destination& destination) {
  const fs::path& path = destination.path();
  if (!path.has_filename() || path == path.root_path()) {
    return std::unexpected(Failure(FailureCode::ExportDestinationUnavailable));
  }
  fs::path folder = path.parent_path();
  // A bare "plan.pdf" has an empty parent, which stands for the current folder.
  if (folder.empty()) folder = ".";
  return Prepared{std::move(folder)};
}

// Both public writers run through here. The order carries the guarantee: contents complete and on
// disk first, then the last check, then the target name. Until that final step nothing has changed
// under the target.
template <typename RunWriter, typename BeforePublish>
std::expected<fs::path, Failure> write_with(const Destination& destination, RunWriter&& run_writer,
                                            BeforePublish&& before_publish) {
  auto prepared = folder_of(destination);
  if (!prepared) return std::unexpected(prepared.error());
  // In the target's own folder, because a rename cannot cross file systems.
  auto created = Temporary::create(prepared->folder);
  if (!created) {
    const auto code = created.error().is(ENOENT) ? FailureCode::ExportDestinationUnavailable : FailureCode::ExportNotSaved;
    return std::unexpected(Failure(code).with_cause(created.error().text));
  }
  auto& [temporary, file] = *created;
  {
    ExportWriter writer(file.get());
    if (auto written = run_writer(writer); !written) return std::unexpected(written.error());
    if (auto flushed = writer.flush(); !flushed) return std::unexpected(Failure(FailureCode::ExportNotSaved).with_cause(flushed.error()));
  }
  // Synced before publishing, or a crash could leave the target name pointing at contents that
  // never reached the disk.
  if (auto synced = native_fs::full_sync(file.get()); !synced) {
    return std::unexpected(Failure(FailureCode::ExportNotSaved).with_cause(synced.error().text));
  }
  // Closed by hand because closing can still report a write error, which a destructor would lose.
  if (auto closed = file.close(); !closed) {
    return std::unexpected(Failure(FailureCode::ExportNotSaved).with_cause(closed.error().text));
  }
  // Runs after the slow work, so a cancel or a changed source during writing still stops the
  // export.
  if (auto ready = before_publish(); !ready) return std::unexpected(ready.error());

  const fs::path& target = destination.path();
  if (!destination.replaces()) {
    if (auto published = native_fs::publish_new(temporary.path(), target); !published) {
      // The other program's file stays; say why in the words users see for agents.
      const std::string cause =
          published.error().is(EEXIST) ? display(target) + std::string(kNeverOverwrites) : published.error().text;
      return std::unexpected(Failure(FailureCode::ExportNotSaved).with_cause(cause));
    }
  } else {
    // The file seen at selection must still be the one there; if another has taken its place, it
    // is kept and the export fails.
    if (!native_fs::same_destination(target, *destination.replaces())) {
      return std::unexpected(Failure(FailureCode::ExportNotSaved));
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
      return std::unexpected(Failure(FailureCode::ExportNotSaved).with_cause(OsError::last().text));
    }
  }
  return target;
}

}  // namespace

// Turns a title into a file name: "A/B: plan." gives "A_B_ plan.pdf". The limit of 180 bytes
// covers the title only, not the extension or the fallback.
std::string suggested_name(std::string_view title, std::string_view fallback, bool png) {
  std::vector<char32_t> kept;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < title.size();) {
    const auto step = utf8::decode(title, i);
    // Replaced bytes count as the three bytes of U+FFFD they become.
    const std::size_t length = step.valid ? step.consumed : 3;
    // Tested before the character is added, so the cut falls between characters: 60 characters of
    // three bytes fit, the 61st does not.
    if (bytes + length > 180) break;
    bytes += length;
    i += step.consumed;
    kept.push_back(unsafe(step.code_point) ? U'_' : step.code_point);
  }
  // Trimming follows the cut, so a space or full stop that the cut leaves at the end goes as well.
  // A title of nothing else ends up empty and gets the fallback.
  std::size_t begin = 0;
  std::size_t end = kept.size();
  while (begin < end && trimmed(kept[begin])) ++begin;
  while (end > begin && trimmed(kept[end - 1])) --end;
  std::string name;
  for (std::size_t k = begin; k < end; ++k) utf8::append(name, kept[k]);
  if (name.empty()) name = std::string(fallback);
  return name + (png ? ".png" : ".pdf");
}

std::expected<fs::path, Failure> write_sheet(const Destination& destination, const SheetWriter& writer,
                                             const SourceCheck& validate_source, const CancelCheck& cancelled) {
  return write_with(
      destination, [&](ExportWriter& w) { return writer(w); },
      [&]() -> std::expected<void, Failure> {
        // The source check is optional and comes before the cancel check, so if both apply the
        // source's failure is the one reported.
        if (validate_source) {
          if (auto valid = validate_source(); !valid) return valid;
        }
        if (vornet::cancelled(cancelled)) return std::unexpected(Failure(FailureCode::Cancelled));
        return {};
      });
}

// The writer reports plain text, which becomes the cause of ExportNotSaved; a sheet writer's
// Failure is passed on unchanged. There is no last check here, so a still cannot be cancelled once
// writing has begun.
std::expected<fs::path, Failure> write_still(const Destination& destination, const StillWriter& writer) {
  return write_with(
      destination,
      [&](ExportWriter& w) -> std::expected<void, Failure> {
        if (auto written = writer(w); !written) {
          return std::unexpected(Failure(FailureCode::ExportNotSaved).with_cause(written.error()));
        }
        return {};
      },
      []() -> std::expected<void, Failure> { return {}; });
}

}  // namespace vornet::platform::export_destination
