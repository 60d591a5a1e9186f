#include "window/early_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "vornet-base/own_environment.hpp"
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

}  // namespace

void set_window_environment() {
  (void)set_own_environment("SDL_VIDEO_X11_WMCLASS", kWindowClass);
  if (auto cache = desktop::paths::default_cache_location())
    if (auto folder = private_folder(cache->parent_path() / "compose"))
      (void)set_own_environment("XCOMPOSECACHE", folder->string());
  // An address of a kind no bus has: the connection fails at once, where no
  // address at all starts a bus launcher (a fork and a search of the path).
  if (!desktop_bus_known()) (void)set_own_environment("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

namespace {

// Whether the file reads as a PDF (its marker within the first kilobyte),
// with its reading into memory begun; the descriptor is closed either way.
bool pdf_read_begun(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 1024> head{};
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  const bool pdf = got > 0 && std::string_view(head.data(), static_cast<std::size_t>(got)).find("%PDF-") !=
                                  std::string_view::npos;
  // The file is read whole when it opens: the system reads it into memory
  // now, from the disk if it must, while the window module loads.
  if (pdf) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  ::close(fd);
  return pdf;
}

}  // namespace

EarlyStart start_early(const cli::LaunchOptions& options) {
  set_window_environment();
  EarlyStart early;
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
