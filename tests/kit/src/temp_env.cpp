/*
 * Gives tests their own folders and environment and undoes both when the objects go out of scope.
 * IsolatedHome combines the two: one TempDir holds the folders, and a ScopedEnv for each variable
 * points there. The free functions read and write whole files and look up the samples folder,
 * reporting failure through their return values.
 */
#include "kit/temp_env.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kestrin_build_paths.hpp"

namespace kit {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp needs the six X characters at the end and overwrites them in place, so the string must
  // be writable and is read back as the path.
  std::string templ = (base / (prefix + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) {
    std::abort();  // a test cannot run without its folder
  }
  path_ = templ;
}

// The calls take an error code so that a failed cleanup does not throw out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders removable again before removing the tree.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second test a link could change permissions
    // outside the tree. The change comes before increment, which can then enter the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied because setenv may invalidate getenv's pointer. Scopes on the same
  // name must end in reverse order to restore it correctly.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

IsolatedHome::IsolatedHome() : dir_("kestrin-home") {
  for (const char* sub : {"home", "config", "state", "cache", "tmp"}) fs::create_directories(dir_ / sub);
  env_.push_back(std::make_unique<ScopedEnv>("HOME", home().string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config().string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", state().string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", cache().string()));
  // dir_ was made under the outer temp folder; a TempDir created from now on lands under tmp().
  env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", tmp().string()));
}

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened and an empty one look the same to the caller.
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::optional<fs::path> samples_dir() {
  // The environment CTest gives a test wins; a benchmark run by hand finds
  // the samples this build was configured with.
  const char* configured = kestrin_build_paths::samples_dir();
  fs::path dir = configured != nullptr ? fs::path(configured) : fs::path();
  std::error_code ec;
  if (!dir.empty() && fs::is_directory(dir, ec)) return dir;
  return std::nullopt;
}

}  // namespace kit
