#pragma once
// Turning a path into what the application opens: a one-shot opener that
// canonicalises the path (at most 4,096 bytes), opens its content, and on
// success sends the canonical path bytes as the file's history reference.
#include <filesystem>
#include <memory>

#include "vornet-app/application.hpp"
#include "vornet-app/reader.hpp"
#include "vornet-desktop/disk_cache.hpp"

namespace vornet::desktop::opening {

struct Source {
  app::reader::Opener opener;
  // Receives the reference once the opener succeeded; hand it to
  // `Application::track_open_reference`.
  std::shared_ptr<app::application::OpenReference> reference;
};

Source source(std::filesystem::path path, std::shared_ptr<desktop::disk_cache::DiskCache> cache);

// The title of an opening: the path's last component, else the whole path,
// with invalid UTF-8 replaced.
std::string title(const std::filesystem::path& path);

}  // namespace vornet::desktop::opening
