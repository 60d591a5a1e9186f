#pragma once
// What the two home caches share: record names from the project path's BLAKE3
// digest, the folder beside the display cache, and pruning of stale records.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::desktop::home_cache {

// "<64 lowercase hex digits>" + extension.
std::string record_name(std::string_view source, std::string_view extension);
// `cache_base` with its last component replaced by `name`.
std::filesystem::path beside(const std::filesystem::path& cache_base, std::string_view name);
// Removes regular files among the first 512 entries whose names `is_record`
// accepts and that are not among the kept names. Errors are ignored.
void prune(const std::filesystem::path& folder, const std::vector<std::string>& kept_names,
           const std::function<bool(std::string_view)>& is_record);
// The extension after the last full stop equals `extension` in any ASCII case.
bool extension_is(std::string_view name, std::string_view extension);

}  // namespace vornet::desktop::home_cache
