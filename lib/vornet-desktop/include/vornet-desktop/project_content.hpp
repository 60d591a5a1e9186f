#pragma once
// Content sessions over pinned project files: the road every project opened from
// the local disk takes. A caller that takes the opened session includes
// "vornet-content/session.hpp".
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "vornet-app/failure.hpp"
#include "vornet-content/pdf.hpp"
#include "vornet-content/session_fwd.hpp"
#include "vornet-desktop/disk_cache.hpp"
#include "vornet-desktop/file_source.hpp"

namespace vornet::desktop::file_source {

// Opens the path and builds its session; failures name the file. With a disk
// cache, the session keeps its display images and legacy model spools there.
std::expected<content::ContentSession, app::Failure> open_content(
    const std::filesystem::path& path, std::shared_ptr<disk_cache::DiskCache> cache = nullptr);
// For a file a caller already opened.
std::expected<content::ContentSession, app::Failure> pinned_content(
    Fd file, std::shared_ptr<disk_cache::DiskCache> cache = nullptr);
// The session over an already pinned file.
std::expected<content::ContentSession, app::Failure> cached_content(
    std::shared_ptr<PinnedFile> pinned, std::shared_ptr<disk_cache::DiskCache> cache = nullptr);

// How to start the PDF helpers, when both the helper program and the engine
// library of the expected build were found; nothing otherwise.
std::optional<content::pdf::Launch> pdf_launch();

}  // namespace vornet::desktop::file_source
