/*
 * Gives cache records names derived from a hash of their source, so that the same source finds the
 * same record again, and clears out records that are no longer kept.
 */
#include "home_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "vornet-base/blake3.hpp"

namespace vornet::desktop::home_cache {

namespace fs = std::filesystem;

std::string record_name(std::string_view source, std::string_view extension) {
  const auto digest = blake3(source);
  return to_hex(digest) + std::string(extension);
}

fs::path beside(const fs::path& cache_base, std::string_view name) { return cache_base.parent_path() / name; }

bool extension_is(std::string_view name, std::string_view extension) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  // Only the characters of `name` are folded, so `extension` must be passed in lower case and
  // without its full stop: "A.PNG" matches "png" but not "PNG".
  return std::equal(ext.begin(), ext.end(), extension.begin(), extension.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
  });
}

void prune(const fs::path& folder, const std::vector<std::string>& kept_names,
           const std::function<bool(std::string_view)>& is_record) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  for (std::size_t seen = 0; seen < 512; ++seen) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      // Dot entries do not count towards the 512. At zero the unsigned counter wraps, and the
      // loop's increment brings it back to zero.
      --seen;
      continue;
    }
    if (!is_record(name)) continue;
    if (std::find(kept_names.begin(), kept_names.end(), name) != kept_names.end()) continue;
    struct stat st {};
    // A symbolic link is judged as itself, not by its target, so it is left in place.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

}  // namespace vornet::desktop::home_cache
