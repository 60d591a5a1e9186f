#pragma once
#include <filesystem>

namespace vornet::cli {

// `kestrin --list FILE`: prints the publishing catalogue as one JSON line and
// returns the exit status (0 listed, 1 failed).
int list(const std::filesystem::path& project, bool json_events);

}  // namespace vornet::cli
