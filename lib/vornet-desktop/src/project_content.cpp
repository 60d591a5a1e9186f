/*
 * Turns a pinned source file into a content session. pinned_content starts from an open descriptor
 * and open_content from a path, and both end in cached_content. That function opens the content
 * with the PDF launch settings if there are any and, when a cache is given, attaches stores keyed
 * by the file's stamp. Without a cache the session is returned as it was opened.
 */
#include "vornet-desktop/project_content.hpp"

#include "vornet-app/opening.hpp"
#include "vornet-content/session.hpp"
#include "vornet-pdf/discovery.hpp"
#include "vornet-desktop/disk_store.hpp"

namespace vornet::desktop::file_source {

namespace fs = std::filesystem;
using app::Failure;

// A launch needs both the helper and the engine library. If either is missing, the result is empty
// and cached_content passes a null launch on.
std::optional<content::pdf::Launch> pdf_launch() {
  const auto& helper = vornet_pdf::pdfium::helper();
  const auto* library = std::get_if<vornet_pdf::pdfium::Library>(&vornet_pdf::pdfium::library());
  if (!helper || library == nullptr) return std::nullopt;
  return content::pdf::Launch{vornet_pdf::helper::HelperCommand{*helper, {library->file.string()}},
                              vornet_pdf::pdfium::kExpectedBuild};
}

std::expected<content::ContentSession, Failure> cached_content(std::shared_ptr<PinnedFile> pinned,
                                                               std::shared_ptr<disk_cache::DiskCache> cache) {
  // The stamp is read before pinned is moved into the FileSource; afterwards the pointer would be
  // null.
  std::string identity = source_identity(pinned->stamp);
  auto source = std::make_unique<FileSource>(std::move(pinned));
  const auto launch = pdf_launch();
  auto session = app::opening::content_with(std::move(source), launch ? &*launch : nullptr);
  // The cause is replaced only when the reader was unavailable and there was no launch to offer.
  // Other failures keep the cause they came with.
  if (!session && !launch && session.error().kind() == app::FailureCode::ContentReaderUnavailable) {
    // Say where the helper and engine were looked for, so the user can mend it.
    const content::Error why(content::ErrorKind::EngineUnavailable,
                             "PDF rendering is not available: " + vornet_pdf::pdfium::unavailable_text());
    return std::unexpected(std::move(session.error()).with_cause(why.display()));
  }
  // From here on the session is good and a cache exists, which the stores below rely on.
  if (!session || !cache) return session;
  // Images rendered by another engine build must never be served for this one.
  if (auto revision = session->tile_revision()) identity += "-" + *revision;
  return std::move(*session)
      .with_display_store(std::make_unique<disk_cache::Store>(std::move(identity), cache))
      .with_legacy_backing(std::make_unique<disk_cache::spool::LegacySpools>(cache));
}

std::expected<content::ContentSession, Failure> pinned_content(Fd file, std::shared_ptr<disk_cache::DiskCache> cache) {
  auto pinned = from_file(std::move(file));
  if (!pinned) return std::unexpected(pinned.error());
  return cached_content(std::move(*pinned), std::move(cache));
}

std::expected<content::ContentSession, Failure> open_content(const fs::path& path,
                                                             std::shared_ptr<disk_cache::DiskCache> cache) {
  auto pinned = pin_path(path);
  if (!pinned) return std::unexpected(pinned.error());
  return cached_content(std::move(*pinned), std::move(cache));
}

}  // namespace vornet::desktop::file_source
