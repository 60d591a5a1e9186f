#include "vornet-desktop/export_destination.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "utf8.hpp"
#include "vornet-desktop/file_source.hpp"

namespace vornet::desktop {

namespace fs = std::filesystem;
using app::Failure;
using app::FailureCode;

namespace {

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
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

Failure not_saved(std::string_view cause) { return Failure(FailureCode::ExportNotSaved).with_cause(cause); }

}  // namespace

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
  if (!*opened) return Destination(path, std::nullopt);
  auto pinned = file_source::from_file(std::move((*opened)->file));
  if (!pinned) return std::unexpected(not_saved(pinned.error().text()));
  const Stamp stamp = (*pinned)->stamp;
  FileSource source(*pinned);
  auto project = is_project(source);
  if (!project) return std::unexpected(not_saved(project.error()));
  if (*project) return std::unexpected(Failure(FailureCode::ExportDestinationUnavailable));
  return Destination(path, stamp);
}

std::expected<Destination, Failure> Destination::new_file(const fs::path& path) {
  if (auto fresh = content::exporting::check_new(path); !fresh) {
    return std::unexpected(Failure(FailureCode::ExportDestinationUnavailable).with_cause(fresh.error().text));
  }
  return Destination(path, std::nullopt);
}

}  // namespace vornet::desktop

namespace vornet::desktop::export_destination {

namespace fs = std::filesystem;
using app::Failure;
using app::FailureCode;

namespace {

bool unsafe(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|': return true;
    default: return false;
  }
}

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
  if (folder.empty()) folder = ".";
  return Prepared{std::move(folder)};
}

template <typename RunWriter, typename BeforePublish>
std::expected<fs::path, Failure> write_with(const Destination& destination, RunWriter&& run_writer,
                                            BeforePublish&& before_publish) {
  auto prepared = folder_of(destination);
  if (!prepared) return std::unexpected(prepared.error());
  auto temporary = content::exporting::Temporary::create(prepared->folder);
  if (!temporary) {
    const auto code = temporary.error().kind == content::exporting::IoKind::Gone ? FailureCode::ExportDestinationUnavailable
                                                                                 : FailureCode::ExportNotSaved;
    return std::unexpected(Failure(code).with_cause(temporary.error().text));
  }
  {
    ExportWriter writer(temporary->fd());
    if (auto written = run_writer(writer); !written) return std::unexpected(written.error());
    if (auto flushed = writer.flush(); !flushed) return std::unexpected(not_saved(flushed.error().text));
  }
  if (auto finished = temporary->finish(); !finished) return std::unexpected(not_saved(finished.error().text));
  if (auto ready = before_publish(); !ready) return std::unexpected(ready.error());

  const fs::path& target = destination.path();
  if (!destination.replaces()) {
    // A file that appeared meanwhile stays; the cause says why in the words users see for agents.
    if (auto published = temporary->publish_new(target); !published) return std::unexpected(not_saved(published.error().text));
  } else {
    if (!native_fs::same_destination(target, *destination.replaces())) {
      return std::unexpected(Failure(FailureCode::ExportNotSaved));
    }
    if (auto replaced = temporary->replace(target); !replaced) return std::unexpected(not_saved(replaced.error().text));
  }
  return target;
}

}  // namespace

std::string suggested_name(std::string_view title, std::string_view fallback, bool png) {
  std::vector<char32_t> kept;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < title.size();) {
    const auto step = utf8::decode(title, i);
    // Replaced bytes count as the three bytes of U+FFFD they become.
    const std::size_t length = step.valid ? step.consumed : 3;
    if (bytes + length > 180) break;
    bytes += length;
    i += step.consumed;
    kept.push_back(unsafe(step.code_point) ? U'_' : step.code_point);
  }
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
        if (validate_source) {
          if (auto valid = validate_source(); !valid) return valid;
        }
        if (vornet::cancelled(cancelled)) return std::unexpected(Failure(FailureCode::Cancelled));
        return {};
      });
}

std::expected<fs::path, Failure> write_still(const Destination& destination, const StillWriter& writer) {
  return write_with(
      destination,
      [&](ExportWriter& w) -> std::expected<void, Failure> {
        if (auto written = writer(w); !written) return std::unexpected(not_saved(written.error().text));
        return {};
      },
      []() -> std::expected<void, Failure> { return {}; });
}

}  // namespace vornet::desktop::export_destination
