#pragma once
// Private folders and environment for tests: nothing a test does may touch the
// real user's home, configuration, state, cache or temporary folders.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kestrin-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME and TMPDIR pointed at
// folders inside one TempDir.
class IsolatedHome {
 public:
  IsolatedHome();
  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path home() const { return dir_ / "home"; }
  [[nodiscard]] std::filesystem::path config() const { return dir_ / "config"; }
  [[nodiscard]] std::filesystem::path state() const { return dir_ / "state"; }
  [[nodiscard]] std::filesystem::path cache() const { return dir_ / "cache"; }
  [[nodiscard]] std::filesystem::path tmp() const { return dir_ / "tmp"; }

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Reads a whole file; empty on failure.
std::vector<unsigned char> read_file(const std::filesystem::path& path);
// Writes a whole file, replacing it; false on failure.
bool write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// The folder of real sample files, or nullopt when it is absent.
std::optional<std::filesystem::path> samples_dir();

}  // namespace kit
