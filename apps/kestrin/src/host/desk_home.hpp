#pragma once
// The home screen's loaders as the window drives them: the metadata and
// preview workers fed from the interface's requests of the last frame, and
// what they know turned into the interface's per-file records.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vornet-desk/services.hpp>

#include "vornet-desktop/home_metadata.hpp"
#include "vornet-desktop/home_preview.hpp"

namespace vornet::host::desk_home {

struct Loaders {
  desktop::home_preview::HomePreview previews;
  desktop::home_metadata::HomeMetadata metadata;
};

// What the loaders are fed with besides the interface's requests.
struct Feed {
  std::vector<std::string> recents;                 // newest first
  std::optional<std::filesystem::path> folder;      // the home caches' base ("home-p1")
  std::shared_ptr<content::PreparationBudget> budget;
  bool memory_critical = false;                     // the memory probe reports critical pressure
  std::function<void()> wake;                       // asks the window for a frame
};

// Takes the interface's retries, then polls both loaders: while home is not
// visible the metadata loader gets no list and the preview loader no focus,
// so they start nothing new; finished work is still collected.
void poll(Loaders& loaders, ui::HomeRequests& requests, const Feed& feed);

// One record per recent file (at most the loaders' limit), in list order.
std::vector<ui::HomePreview> shown(const Loaders& loaders, const std::vector<std::string>& recents);

}  // namespace vornet::host::desk_home
