#pragma once
// Helpers shared by the desktop library's tests.
#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_env.hpp"

namespace vornet::desktop::testing {

inline std::string read_text(const std::filesystem::path& path) {
  const auto bytes = kit::read_file(path);
  return {bytes.begin(), bytes.end()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  kit::write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// Names in a folder that begin with `prefix`.
inline std::vector<std::string> names_with_prefix(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace vornet::desktop::testing
