#include "window/early_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "vornet-base/log.hpp"
#include "vornet-base/own_environment.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-content/pdf.hpp"
#include "vornet-pdf/helper.hpp"
#include "vornet-desktop/paths.hpp"
#include "vornet-desktop/project_content.hpp"

namespace vornet::window_module {

namespace {

namespace fs = std::filesystem;

// A desktop bus can be found: its address is given, or the user's session
// has one at the standard place of its runtime folder.
bool desktop_bus_known() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return false;
  struct stat bus {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode);
}

// A folder only this user may write, as the input method requires of its
// cache: created when missing; none when it cannot be had.
std::optional<fs::path> private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return std::nullopt;
  return folder;
}

// Where the graphics driver keeps the shaders it compiled, as Mesa finds it:
// its own variables, else a folder of the user's cache.
std::optional<fs::path> driver_cache_folder() {
  for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"})
    if (const char* dir = std::getenv(name); dir != nullptr && *dir != '\0') return fs::path(dir);
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0')
    return fs::path(cache) / "mesa_shader_cache";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return fs::path(home) / ".cache" / "mesa_shader_cache";
  return std::nullopt;
}

// Bytes free to this user on the filesystem that holds `folder` (or would
// hold it: its nearest existing ancestor); none when that cannot be told.
std::optional<std::uint64_t> free_bytes(fs::path folder) {
  for (int up = 0; up < 64 && !folder.empty(); ++up) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0) return std::uint64_t{fs.f_bavail} * std::uint64_t{fs.f_frsize};
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

}  // namespace

void keep_driver_cache_fitting() {
  // The user's own choice of the driver's cache stands.
  for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"})
    if (std::getenv(name) != nullptr) return;
  const auto folder = driver_cache_folder();
  if (!folder) return;
  const auto room = free_bytes(*folder);
  if (!room || *room >= kDriverCacheRoom) return;
  const bool off = set_own_environment("MESA_SHADER_CACHE_DISABLE", "true");
  (void)set_own_environment("MESA_GLSL_CACHE_DISABLE", "true");  // its name before Mesa 22
  if (off)
    log_event(LogLevel::Warn, "Graphics driver's shader disk cache turned off: too little free space for it",
              {{"folder", lossy_utf8(folder->native())}, {"free_bytes", std::to_string(*room)}});
}

void set_window_environment() {
  keep_driver_cache_fitting();
  (void)set_own_environment("SDL_VIDEO_X11_WMCLASS", kWindowClass);
  if (auto cache = desktop::paths::default_cache_location())
    if (auto folder = private_folder(cache->parent_path() / "compose"))
      (void)set_own_environment("XCOMPOSECACHE", folder->string());
  // An address of a kind no bus has: the connection fails at once, where no
  // address at all starts a bus launcher (a fork and a search of the path).
  if (!desktop_bus_known()) (void)set_own_environment("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

namespace {

// Whether the open file reads as a PDF: its marker within the first kilobyte.
bool reads_as_pdf(int fd) {
  std::array<char, 1024> head{};
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  return got > 0 && std::string_view(head.data(), static_cast<std::size_t>(got)).find("%PDF-") != std::string_view::npos;
}

// Whether the file reads as a PDF, with its reading into memory begun; the
// descriptor is closed either way.
bool pdf_read_begun(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool pdf = reads_as_pdf(fd);
  // The file is read whole when it opens: the system reads it into memory
  // now, from the disk if it must, while the window module loads.
  if (pdf) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  ::close(fd);
  return pdf;
}

}  // namespace

bool opens_a_pdf(const cli::LaunchOptions& options) {
  if (!options.project) return false;
  const int fd = ::open(options.project->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool pdf = reads_as_pdf(fd);
  ::close(fd);
  return pdf;
}

EarlyStart start_early(const cli::LaunchOptions& options) {
  // The driver reads the environment set here while it loads.
  set_window_environment();
  EarlyStart early;
  early.display = engine::open_display_early();
  if (!options.project || !pdf_read_begun(*options.project)) return early;
  auto launch = desktop::file_source::pdf_launch();
  if (!launch) return early;
  const auto* command = std::get_if<vornet_pdf::helper::HelperCommand>(&launch->launch);
  if (command == nullptr) return early;
  early.program = command->program.string();
  early.arguments = command->arguments;
  auto started = std::make_shared<std::promise<std::vector<EarlyStart::Helper>>>();
  early.helpers = started->get_future().share();
  auto spawn = [started, helper = std::move(launch->launch)] {
    std::vector<EarlyStart::Helper> helpers;
    for (std::uint32_t i = 0; i < content::pdf::kMaxHelpers; ++i) {
      auto launched = vornet_pdf::helper::Helper::launch(helper);
      if (!launched) break;
      if (auto raw = launched->release()) helpers.push_back({raw->pid, raw->requests, raw->replies});
    }
    started->set_value(std::move(helpers));
  };
  try {
    std::thread(spawn).detach();
  } catch (const std::system_error&) {
    spawn();  // no thread: started here
  }
  return early;
}

}  // namespace vornet::window_module
