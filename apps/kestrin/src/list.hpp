#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vornet::cli {

// `kestrin --list FILE`: prints the publishing catalogue as one JSON line and
// returns the exit status (0 listed, 1 failed).
int list(const std::filesystem::path& project, bool json_events);

// The refusal text when the file's catalogue has no occurrence of the asked
// kind at the index (past its end, or a row of another kind); nothing when it
// has one or when the file cannot be read here (the window then reports that).
std::optional<std::string> unavailable_occurrence(const std::filesystem::path& project, const Occurrence& occurrence);

}  // namespace vornet::cli
