#include "rest.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "peer_files.hpp"

extern char** environ;

namespace host_bench {

// Named, not anonymous: the bench is built in unity batches with the other
// files of this folder, whose helpers have names of their own.
namespace rest_parts {

using Clock = std::chrono::steady_clock;

double rest_ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The fields of a /proc stat file (a process's or a thread's) after the command name (which may hold spaces
// and parentheses): field 3 (state) is the first.
std::vector<std::string> stat_fields_at(const std::string& stat) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return {};
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> out;
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

std::vector<std::string> stat_fields(int pid) { return stat_fields_at("/proc/" + std::to_string(pid) + "/stat"); }

// Every process below `root` (children, their children, ...), `root` first.
std::vector<int> process_tree(int root) {
  std::map<int, std::vector<int>> children;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      const auto f = stat_fields(pid);
      if (f.size() > 1) children[std::atoi(f[1].c_str())].push_back(pid);
    }
    closedir(dir);
  }
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (int child : children[out[i]]) out.push_back(child);
  return out;
}

struct Sample {
  std::uint64_t ticks = 0;  // processor time of the tree, reaped children included
  std::uint64_t rss_kib = 0;
  // The proportional set: a page mapped by several processes (the libraries,
  // the driver's files) counted once, in shares.
  std::uint64_t pss_kib = 0;
  std::uint64_t helpers_kib = 0;  // of it, the PDF helpers'
  int processes = 0;
};

// One "NAME:  VALUE kB" line of a /proc file of `pid`.
std::uint64_t proc_kib(int pid, const char* file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}

std::uint64_t rss_kib(int pid) { return proc_kib(pid, "status", "VmRSS"); }
std::uint64_t pss_kib(int pid) { return proc_kib(pid, "smaps_rollup", "Pss"); }

Sample sample_tree(int root) {
  Sample s;
  for (int pid : process_tree(root)) {
    const auto f = stat_fields(pid);
    // utime, stime, cutime, cstime are fields 14 to 17: 11 to 14 here.
    if (f.size() < 15) continue;
    s.ticks += std::strtoull(f[11].c_str(), nullptr, 10) + std::strtoull(f[12].c_str(), nullptr, 10);
    // A helper that ended and was waited for is counted in its parent's.
    s.ticks += std::strtoull(f[13].c_str(), nullptr, 10) + std::strtoull(f[14].c_str(), nullptr, 10);
    const std::uint64_t resident = rss_kib(pid);
    s.rss_kib += resident;
    s.pss_kib += pss_kib(pid);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "kestrin-pdf") s.helpers_kib += resident;
    ++s.processes;
  }
  return s;
}

// The disk warming thread of a process tree as one look at /proc sees it:
// the thread's processor ticks (the kernel cuts its name to 15 characters)
// and those of the PDF helpers beside it.
struct WarmLook {
  bool running = false;
  std::uint64_t thread_ticks = 0;
  std::uint64_t helper_ticks = 0;
};

std::string comm_of(const std::string& dir) {
  std::ifstream in(dir + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

WarmLook look_at_warming(int root) {
  WarmLook look;
  for (int pid : process_tree(root)) {
    const std::string dir = "/proc/" + std::to_string(pid);
    if (comm_of(dir) == "kestrin-pdf") {
      const auto f = stat_fields(pid);
      if (f.size() > 12) look.helper_ticks += std::strtoull(f[11].c_str(), nullptr, 10) + std::strtoull(f[12].c_str(), nullptr, 10);
      continue;
    }
    if (DIR* tasks = opendir((dir + "/task").c_str())) {
      while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = dir + "/task/" + e->d_name;
        if (comm_of(task) != "vornet-sheet-di") continue;
        const auto f = stat_fields_at(task + "/stat");
        if (f.size() < 13) continue;
        look.running = true;
        look.thread_ticks += std::strtoull(f[11].c_str(), nullptr, 10) + std::strtoull(f[12].c_str(), nullptr, 10);
      }
      closedir(tasks);
    }
  }
  return look;
}

// The display cache's tile files below `cache`, by name. A tile's name ends
// in "-PAGE-LEVEL-COLUMN-ROW.ktx2", or ".rgb" where tiles are kept as plain
// pixels.
std::set<std::string> cached_tiles(const std::string& cache) {
  std::set<std::string> out;
  std::error_code ec;
  if (cache.empty()) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(cache, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if ((name.ends_with(".ktx2") || name.ends_with(".rgb")) && name[0] != '.') out.insert(name);
  }
  return out;
}

// The page and level of a tile's file name.
std::optional<std::pair<std::uint64_t, std::uint32_t>> tile_level(const std::string& name) {
  std::vector<std::string> parts;
  std::string stem = name.substr(0, name.rfind('.'));
  for (std::size_t from = 0;;) {
    const std::size_t dash = stem.find('-', from);
    parts.push_back(stem.substr(from, dash - from));
    if (dash == std::string::npos) break;
    from = dash + 1;
  }
  if (parts.size() < 4) return std::nullopt;
  const auto n = parts.size();
  return std::pair{std::strtoull(parts[n - 4].c_str(), nullptr, 10),
                   static_cast<std::uint32_t>(std::strtoul(parts[n - 3].c_str(), nullptr, 10))};
}

// Follows the warming thread across looks: a thread that ends takes its
// ticks with it, so the last look that saw it counts.
struct WarmWatch {
  std::string cache;  // the run's display cache folder
  std::optional<double> from_ms, to_ms;
  std::uint64_t thread_ticks = 0, helpers_at_start = 0, helpers_at_end = 0;
  std::uint64_t seen_ticks = 0;  // the running threads' ticks at the last look
  std::set<std::string> tiles_at_start;
  bool running = false;  // at the last look
  void look(int root, double now_ms) {
    const WarmLook l = look_at_warming(root);
    running = l.running;
    if (!l.running) {
      thread_ticks += seen_ticks;
      seen_ticks = 0;
      return;
    }
    if (!from_ms) {
      from_ms = now_ms;
      helpers_at_start = l.helper_ticks;
      tiles_at_start = cached_tiles(cache);
    }
    to_ms = now_ms;
    helpers_at_end = l.helper_ticks;
    seen_ticks = l.thread_ticks;
  }
  void into(Rest& r) const {
    static const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    r.warm_from_ms = from_ms;
    r.warm_to_ms = to_ms;
    r.warm_cpu_s = static_cast<double>(thread_ticks + seen_ticks) / hz;
    r.warm_helpers_cpu_s = static_cast<double>(helpers_at_end - std::min(helpers_at_end, helpers_at_start)) / hz;
    if (!from_ms) return;
    for (const std::string& name : cached_tiles(cache))
      if (!tiles_at_start.contains(name))
        if (auto at = tile_level(name)) ++r.warm_tiles[*at];
  }
};

// Watches the whole screen, coarsely: whether it changed since the last look.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  [[nodiscard]] bool open() const { return display_ != nullptr; }

  std::uint64_t hash() {
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes a{};
    XGetWindowAttributes(display_, root, &a);
    XImage* image = XGetImage(display_, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::uint64_t h = 1469598103934665603ULL;
    for (int y = 0; y < a.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
      for (int x = 0; x < a.width; ++x) h = (h ^ (row[x] & 0xffffffu)) * 1099511628211ULL;
    }
    XDestroyImage(image);
    return h;
  }

 private:
  Display* display_;
};

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& s) {
      return s.substr(0, s.find('=')) == name;
    });
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), env.begin(), env.end());
  std::vector<char*> args, environment;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : merged) environment.push_back(const_cast<char*>(e.c_str()));
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

void end(int pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void sleep_until(Clock::time_point at) { std::this_thread::sleep_until(at); }

double percent(std::uint64_t ticks, double seconds) {
  static const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  return seconds > 0 ? 100.0 * static_cast<double>(ticks) / hz / seconds : 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 1,008 pages: the wren manual's nine, 112 times over.
std::optional<std::string> thousand_pages(const std::string& scratch, const std::string& manual) {
  const std::string pdf = scratch + "/thousand-pages.pdf";
  std::string command = "mutool merge -o '" + pdf + "'";
  for (int i = 0; i < 112; ++i) command += " '" + manual + "'";
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  return pdf;
}

// The processor seconds (user and system) of a command run to its end, or
// none when it could not run or failed.
std::optional<double> command_cpu_s(const std::vector<std::string>& argv) {
  const int pid = spawn(argv, {});
  if (pid < 0) return std::nullopt;
  int status = 0;
  rusage used{};
  if (wait4(pid, &status, 0, &used) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// A page's width and height in points, from its media box as mutool reads it.
std::optional<std::pair<double, double>> page_points(const std::string& file, std::uint64_t page) {
  const std::string command = fmt::format("mutool pages '{}' {} 2>/dev/null", file, page + 1);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  const auto box = text.find("<MediaBox");
  if (box == std::string::npos) return std::nullopt;
  auto field = [&](const char* name) {
    const auto at = text.find(std::string(" ") + name + "=\"", box);
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + std::strlen(name) + 3);
  };
  const double w = field("r") - field("l"), h = field("t") - field("b");
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  return std::pair{w, h};
}

// What drawing one display tile of `level` (256 x 256 pixels of the page at
// that level's resolution) costs mutool: the processor time of drawing the
// whole page at that resolution in bands of 1,024 rows, shared out over the
// level's tiles. The viewer's levels start at 600 dpi, halved until the page
// fits 262,144 pixels a side and 4,096 source tiles of 512, and halve again
// from level to level.
std::optional<double> mutool_tile_cpu_s(const std::string& file, std::uint64_t page, std::uint32_t level) {
  const auto points = page_points(file, page);
  if (!points) return std::nullopt;
  const auto [w, h] = *points;
  auto px = [](double dpi, double pt) { return std::max(1.0, std::round(dpi / 72.0 * pt)); };
  double top = 600;
  while (std::max(px(top, w), px(top, h)) > 262144 ||
         std::ceil(px(top, w) / 512) * std::ceil(px(top, h) / 512) > 4096)
    top /= 2;
  const double dpi = std::ldexp(top, -static_cast<int>(level));
  const double tiles = std::ceil(px(dpi, w) / 256) * std::ceil(px(dpi, h) / 256);
  const auto cpu = command_cpu_s({"mutool", "draw", "-q", "-B", "1024", "-r", fmt::format("{:.6f}", dpi), "-F", "pam",
                                  "-o", "/dev/null", file, std::to_string(page + 1)});
  if (!cpu) return std::nullopt;
  return *cpu / tiles;
}

// The warmed tiles of one run beside what mutool takes to draw them: the
// tiles, and mutool's processor seconds for all of them.
std::optional<std::pair<int, double>> mutool_for_warmed(const std::string& file, const Rest& r) {
  int tiles = 0;
  double cpu = 0;
  for (const auto& [at, count] : r.warm_tiles) {
    const auto one = mutool_tile_cpu_s(file, at.first, at.second);
    if (!one) return std::nullopt;
    tiles += count;
    cpu += *one * count;
  }
  if (tiles == 0) return std::nullopt;
  return std::pair{tiles, cpu};
}

struct Series {
  std::vector<double> settled, rss5, rss20, pss5, pss20, helpers20, cpu_settle, cpu_0_5, cpu_5_20;
  std::vector<double> warm_from, warm_ms, warm_cpu, warm_helpers, cpu_s_settle;
  // Per warmed tile: the helpers' and the warming thread's processor
  // milliseconds, mutool's, and the helpers' against mutool's.
  std::vector<double> tile_helpers_ms, tile_thread_ms, tile_mutool_ms, tile_ratio, tiles;
  std::vector<double> cpu_after_warm;
  int processes = 0, still_changing = 0;
  void add(const Rest& r, const std::optional<std::pair<int, double>>& mutool = std::nullopt) {
    cpu_s_settle.push_back(r.cpu_settle / 100 * r.settled_ms / 1000);
    if (r.warm_from_ms && r.warm_to_ms) {
      if (mutool && mutool->first > 0) {
        const double n = mutool->first;
        tiles.push_back(n);
        tile_helpers_ms.push_back(r.warm_helpers_cpu_s * 1000 / n);
        tile_thread_ms.push_back(r.warm_cpu_s * 1000 / n);
        tile_mutool_ms.push_back(mutool->second * 1000 / n);
        if (mutool->second > 0) tile_ratio.push_back(r.warm_helpers_cpu_s / mutool->second);
      }
      warm_from.push_back(*r.warm_from_ms - r.settled_ms);
      warm_ms.push_back(*r.warm_to_ms - *r.warm_from_ms);
      warm_cpu.push_back(r.warm_cpu_s);
      warm_helpers.push_back(r.warm_helpers_cpu_s);
    }
    if (r.cpu_after_warm) cpu_after_warm.push_back(*r.cpu_after_warm);
    settled.push_back(r.settled_ms);
    rss5.push_back(r.rss5_mib);
    rss20.push_back(r.rss20_mib);
    pss5.push_back(r.pss5_mib);
    pss20.push_back(r.pss20_mib);
    helpers20.push_back(r.helpers20_mib);
    cpu_settle.push_back(r.cpu_settle);
    cpu_0_5.push_back(r.cpu_0_5);
    cpu_5_20.push_back(r.cpu_5_20);
    processes = r.processes;
    if (!r.settled) ++still_changing;
  }
  [[nodiscard]] std::string text() const {
    if (settled.empty()) return "n/a";
    return fmt::format("settled {:.0f} ms{}; RSS {:.0f} MiB at 5 s, {:.0f} MiB at 20 s ({:.0f} MiB of it helpers); "
                       "Pss {:.0f} MiB at 5 s, {:.0f} MiB at 20 s; CPU "
                       "{:.0f}% until settled ({:.2f} CPU-s), {:.1f}% 0-5 s, {:.2f}% 5-20 s of a core; {} processes",
                       median(settled), still_changing > 0 ? fmt::format(" ({} still changing)", still_changing) : "",
                       median(rss5), median(rss20), median(helpers20), median(pss5), median(pss20), median(cpu_settle),
                       median(cpu_s_settle), median(cpu_0_5), median(cpu_5_20), processes) +
           warming();
  }
  // The disk warming's span (from settling, to within a look of 50-100 ms)
  // and processor time, its own thread's and the helpers' while it ran.
  [[nodiscard]] std::string warming() const {
    if (warm_ms.empty()) return "; no disk warming seen";
    return fmt::format("; disk warming from {:+.0f} ms for {:.0f} ms, {:.2f} CPU-s in its thread, {:.2f} in the helpers "
                       "({} of {} runs)",
                       median(warm_from), median(warm_ms), median(warm_cpu), median(warm_helpers), warm_ms.size(),
                       settled.size()) +
           (cpu_after_warm.empty() ? std::string()
                                   : fmt::format("; {:.2f}% of a core from 5 s after it ended ({} runs)",
                                                 median(cpu_after_warm), cpu_after_warm.size())) +
           per_tile();
  }
  [[nodiscard]] std::string per_tile() const {
    if (tiles.empty()) return "";
    return fmt::format("; {:.0f} tiles warmed, per tile {:.2f} ms in the helpers, {:.2f} ms in its thread, "
                       "{:.2f} ms for mutool draw: helpers {:.2f}x mutool",
                       median(tiles), median(tile_helpers_ms), median(tile_thread_ms), median(tile_mutool_ms),
                       median(tile_ratio));
  }
};

}  // namespace rest_parts

using namespace rest_parts;

std::optional<Rest> rest_after_settling(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        double quiet_ms, double limit_ms) {
  Screen screen;
  if (!screen.open()) return std::nullopt;
  const std::uint64_t before = screen.hash();
  const auto start = Clock::now();
  const int pid = spawn(argv, env);
  if (pid < 0) return std::nullopt;
  Rest rest;
  std::uint64_t last = before;
  std::optional<double> changed;
  // The tree's processor time when the screen last changed: what it took to
  // settle, without the quiet seconds that tell it has.
  Sample at_change;
  WarmWatch warm;
  for (const std::string& e : env)
    if (e.starts_with("XDG_CACHE_HOME=")) warm.cache = e.substr(15);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = rest_ms_since(start);
    warm.look(pid, now);
    const std::uint64_t h = screen.hash();
    if (h != last) {
      last = h;
      changed = now;
      at_change = sample_tree(pid);
    }
    if (changed && now - *changed >= quiet_ms) {
      rest.settled = true;
      break;
    }
    if (now >= limit_ms || waitpid(pid, nullptr, WNOHANG) == pid) break;
  }
  rest.settled_ms = changed.value_or(rest_ms_since(start));
  const auto settled_at = start + std::chrono::microseconds(static_cast<std::int64_t>(rest.settled_ms * 1000));
  const Sample at0 = changed ? at_change : sample_tree(pid);
  rest.cpu_settle = percent(at0.ticks, rest.settled_ms / 1000);
  // Looks at the warming thread every 100 ms until each sample is due.
  auto watch_until = [&](Clock::time_point at) {
    while (Clock::now() < at) {
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), at - Clock::now()));
      warm.look(pid, rest_ms_since(start));
    }
  };
  watch_until(settled_at + std::chrono::seconds(5));
  const Sample at5 = sample_tree(pid);
  watch_until(settled_at + std::chrono::seconds(20));
  const Sample at20 = sample_tree(pid);
  warm.look(pid, rest_ms_since(start));
  // A page whose warming ends after it settled (a raster-heavy one): the rest
  // from 5 s after it ended, for 10 s, waiting for its end up to the limit.
  if (warm.to_ms && (warm.running || *warm.to_ms > rest.settled_ms)) {
    while (warm.running && rest_ms_since(start) < limit_ms) watch_until(Clock::now() + std::chrono::milliseconds(100));
    const auto ended = start + std::chrono::microseconds(static_cast<std::int64_t>(*warm.to_ms * 1000));
    watch_until(std::max(Clock::now(), ended + std::chrono::seconds(5)));
    const Sample from = sample_tree(pid);
    watch_until(Clock::now() + std::chrono::seconds(10));
    const Sample to = sample_tree(pid);
    rest.cpu_after_warm = percent(to.ticks - std::min(to.ticks, from.ticks), 10.0);
  }
  end(pid);
  warm.into(rest);
  rest.cpu_0_5 = percent(at5.ticks - std::min(at5.ticks, at0.ticks), 5.0);
  rest.cpu_5_20 = percent(at20.ticks - std::min(at20.ticks, at5.ticks), 15.0);
  rest.rss5_mib = static_cast<double>(at5.rss_kib) / 1024;
  rest.rss20_mib = static_cast<double>(at20.rss_kib) / 1024;
  rest.pss5_mib = static_cast<double>(at5.pss_kib) / 1024;
  rest.pss20_mib = static_cast<double>(at20.pss_kib) / 1024;
  rest.helpers20_mib = static_cast<double>(at20.helpers_kib) / 1024;
  rest.processes = at20.processes;
  return rest;
}

void rest_bench(const std::string& kestrin, const std::string& before, const std::string& scratch, int rounds,
                const std::string& only) {
  std::vector<std::pair<std::string, std::string>> files = sample_pdfs();
  const std::string manual = files.front().second;
  if (auto drawing = dense_drawing(scratch)) files.emplace_back("dense 42 x 30 in drawing", *drawing);
  else std::printf("rest: mutool create could not make the dense drawing\n");
  if (auto raster = raster_sheet(scratch)) files.emplace_back("raster permit sheet", *raster);
  else std::printf("rest: the raster sheet could not be written\n");
  if (auto many = thousand_pages(scratch, manual)) files.emplace_back("1,008 pages", *many);
  else std::printf("rest: mutool merge could not make the 1,008-page file\n");
  if (const char* more = std::getenv("HOST_BENCH_PDF")) {
    std::istringstream paths(more);
    for (std::string path; std::getline(paths, path, ':');)
      if (!path.empty()) files.emplace_back(path.substr(path.rfind('/') + 1), path);
  }
  const bool mupdf = std::system("command -v mupdf-gl >/dev/null 2>&1") == 0;
  // A start whose page takes a moment to read shows its window unchanged for
  // a while: three still seconds are the settled page.
  constexpr double kQuiet = 3000, kLimit = 90000;
  for (const auto& [name, file] : files) {
    if (!only.empty() && !named_in(name, only)) continue;
    Series k, b, m;
    for (int round = 0; round < rounds; ++round) {
      // Each run in a home of its own: the display cache starts empty, as
      // mupdf-gl starts without its history of the file.
      auto home = [&](const std::string& who) {
        const std::string h = fmt::format("{}/rest-home-{}", scratch, who);
        std::system(("rm -rf '" + h + "' && mkdir -p '" + h + "'").c_str());
        return std::vector<std::string>{"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/config", "XDG_STATE_HOME=" + h + "/state",
                                        "XDG_CACHE_HOME=" + h + "/cache"};
      };
      auto run = [&](const std::string& who, const std::vector<std::string>& argv, Series& into) {
        if (auto r = rest_after_settling(argv, home(who), kQuiet, kLimit)) {
          // mutool drawing what this run warmed, right after it.
          const auto mutool = mutool_for_warmed(file, *r);
          Series one;
          one.add(*r, mutool);
          std::printf("    %s: %s\n", who.c_str(), one.text().c_str());
          into.add(*r, mutool);
        }
        std::fflush(stdout);
      };
      if (!before.empty() && round % 2 == 0) run("kestrin before", {before, file}, b);
      run("kestrin", {kestrin, file}, k);
      if (!before.empty() && round % 2 == 1) run("kestrin before", {before, file}, b);
      if (mupdf) run("mupdf-gl", {"mupdf-gl", file, "1"}, m);
    }
    std::printf("rest after the page settles (%s), %d rounds, medians:\n", name.c_str(), rounds);
    if (!before.empty()) std::printf("  kestrin before: %s\n", b.text().c_str());
    std::printf("  kestrin: %s\n", k.text().c_str());
    if (mupdf) std::printf("  mupdf-gl: %s\n", m.text().c_str());
    if (mupdf && !m.rss20.empty() && median(m.rss20) > 0 && median(m.rss5) > 0) {
      // Both times the goal names, and Pss beside RSS: the viewer's helpers
      // share the libraries they map with it.
      auto ratios = [&](const char* who, const Series& s, const char* goal) {
        std::printf("  ratio RSS at 5 s / 20 s %s / mupdf-gl: %.2fx / %.2fx%s; Pss %.2fx / %.2fx\n", who,
                    median(s.rss5) / median(m.rss5), median(s.rss20) / median(m.rss20), goal,
                    median(s.pss5) / median(m.pss5), median(s.pss20) / median(m.pss20));
      };
      if (!before.empty()) ratios("kestrin before", b, "");
      ratios("kestrin", k, " (goal at most 3x)");
    }
    if (mupdf && !m.cpu_s_settle.empty() && median(m.cpu_s_settle) > 0) {
      if (!before.empty())
        std::printf("  ratio CPU-s to settle kestrin before / mupdf-gl: %.1fx\n",
                    median(b.cpu_s_settle) / median(m.cpu_s_settle));
      std::printf("  ratio CPU-s to settle kestrin / mupdf-gl: %.1fx (goal at most 5x)\n",
                  median(k.cpu_s_settle) / median(m.cpu_s_settle));
    }
    std::printf("  kestrin CPU 5-20 s after settling: %.2f%% of a core (goal under 1%%)\n", median(k.cpu_5_20));
    if (!k.tile_ratio.empty())
      std::printf("  kestrin warming per tile, helpers / mutool draw: %.2fx (goal at most 1.5x)\n", median(k.tile_ratio));
    std::fflush(stdout);
  }
}

}  // namespace host_bench
