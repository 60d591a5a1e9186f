/*
 * Turns a path or an Fd into a content session: each entry point first obtains a pinned file,
 * passes on the failure if it cannot, and otherwise hands it to one shared step.
 */
#include "vornet-platform/project_content.hpp"

#include "vornet-app/opening.hpp"
#include "vornet-pdf/discovery.hpp"

namespace vornet::platform::file_source {

namespace fs = std::filesystem;
using app::Failure;

std::optional<content::pdf::Launch> pdf_launch() {
  const auto& helper = pdfium::helper();
  const auto* library = std::get_if<pdfium::Library>(&pdfium::library());
  // Either part missing gives an empty result, not a failure, so the caller can still go on.
  if (!helper || library == nullptr) return std::nullopt;
  return content::pdf::Launch{vornet_pdf::helper::HelperCommand{*helper, {library->file.string()}},
                              pdfium::kExpectedBuild};
}

std::expected<content::ContentSession, Failure> cached_content(std::shared_ptr<PinnedFile> pinned) {
  auto source = std::make_unique<FileSource>(std::move(pinned));
  const auto launch = pdf_launch();
  // A missing launch becomes a null pointer; otherwise the pointer is to the local above, valid
  // only until this function returns.
  return app::opening::content_with(std::move(source), launch ? &*launch : nullptr);
}

std::expected<content::ContentSession, Failure> pinned_content(Fd file) {
  auto pinned = from_file(std::move(file));
  if (!pinned) return std::unexpected(pinned.error());
  return cached_content(std::move(*pinned));
}

std::expected<content::ContentSession, Failure> open_content(const fs::path& path) {
  auto pinned = pin_path(path);
  if (!pinned) return std::unexpected(pinned.error());
  return cached_content(std::move(*pinned));
}

}  // namespace vornet::platform::file_source
