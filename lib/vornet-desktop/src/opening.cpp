/*
 * Builds a deferred opener for a path. When run, it resolves the path to a reference, opens the
 * content through the cache and, on success, sends the reference to the OpenReference returned
 * beside it.
 */
#include "vornet-desktop/opening.hpp"

#include "vornet-desktop/history_store.hpp"
#include "vornet-desktop/native_fs.hpp"
#include "vornet-desktop/project_content.hpp"
#include "vornet-content/session.hpp"

namespace vornet::desktop::opening {

Source source(std::filesystem::path path, std::shared_ptr<desktop::disk_cache::DiskCache> cache) {
  auto reference = std::make_shared<app::application::OpenReference>();
  // The weak pointer lets the holder of the Source decide how long the OpenReference lives; a
  // shared one would keep it alive for as long as the opener exists.
  app::reader::Opener opener = [path = std::move(path), cache = std::move(cache),
                                sink = std::weak_ptr(reference)](const std::atomic<bool>&) mutable
      -> std::expected<content::ContentSession, app::Failure> {
    auto canonical = desktop::history_store::reference(path);
    if (!canonical) return std::unexpected(canonical.error());
    // Opening the resolved reference, not the path as given, keeps the content and the reference
    // sent below in agreement.
    auto session = desktop::file_source::open_content(std::filesystem::path(*canonical), cache);
    if (!session) return std::unexpected(session.error());
    // The receiving end may be gone (a newer open replaced this one).
    if (auto reference = sink.lock()) reference->send(std::move(*canonical));
    return std::move(*session);
  };
  return Source{std::move(opener), std::move(reference)};
}

std::string title(const std::filesystem::path& path) { return desktop::history_store::name(path); }

}  // namespace vornet::desktop::opening
