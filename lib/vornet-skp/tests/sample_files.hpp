#pragma once
// The bytes of a real sample file: the environment variable's folder first,
// then the folder the build was configured with; none when it is not there.
#include <filesystem>
#include <optional>
#include <string>

#include "fixtures.hpp"
#include "kestrin_build_paths.hpp"
#include "kit/temp_env.hpp"

namespace skp_test {

inline std::optional<std::filesystem::path> samples_folder() {
  if (auto dir = kit::samples_dir()) return dir;
  std::error_code ec;
  if (std::filesystem::is_directory(KESTRIN_SAMPLES_DIR, ec)) return std::filesystem::path(KESTRIN_SAMPLES_DIR);
  return std::nullopt;
}

inline std::optional<ByteVec> sample(const std::string& name) {
  auto dir = samples_folder();
  if (!dir) return std::nullopt;
  ByteVec bytes = kit::read_file(*dir / "skp" / name);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace skp_test
