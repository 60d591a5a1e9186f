/*
 * Times a viewer program from outside by starting it as a process of its own and watching its
 * window, its output or its processor use. Two entry points run the rounds: one reads a generated
 * model, the other measures sample files. Each helper gives none when a step fails, and that
 * figure is then left out of the lists from which the medians are printed. The runs share the
 * scratch folder's settings file and stored programs, so settings are written before a viewer
 * starts, and the cold run, which follows the clearing of the caches, must come before the warm
 * one.
 */
#include "models.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "kestrin_build_paths.hpp"
#include "kit/textured_skp.hpp"
#include "screen_watch.hpp"

namespace host_bench {

namespace {

using Clock = std::chrono::steady_clock;

// Takes the list by value, so sorting leaves the caller's rounds in the order they were measured.
double models_median(std::vector<double> v) {
  // No measured time or share is negative, so -1 stands for "no figure"; callers that compare
  // against a goal test for an empty list first.
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  // For an even count this is the upper of the two middle values: 10, 20, 30, 40 gives index 2, so
  // 30, with no averaging.
  return v[v.size() / 2];
}

std::string models_ms(const std::vector<double>& v) {
  // The cast drops the fraction: a median of 812.9 prints as "812 ms".
  return v.empty() ? std::string("n/a") : std::to_string(static_cast<long>(models_median(v))) + " ms";
}

// The viewer's stored settings in the scratch home: the navigation help
// stays shut (as once a user has dismissed it), plus `members`.
void models_settings(const std::string& scratch, const std::string& members) {
  std::filesystem::create_directories(std::filesystem::path(scratch) / "vornet");
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before a viewer is started. It replaces earlier settings. `members` must be JSON members
  // without a leading comma, which is added here only when there are some.
  std::ofstream(std::filesystem::path(scratch) / "vornet" / "settings.json")
      << R"({"store":"settings","schema_version":1,"data":{"navigation_help":{"automatic":false})"
      << (members.empty() ? "" : "," + members) << "}}";
}

// Settings of the automatic quality with the sun's shadows at the high level.
constexpr const char* kShadowsOn =
    R"("quality":"manual","shadows":"high","render_scale":"automatic","edge_smoothing":"off",)"
    R"("texture_resolution":"quarter","glass_reflections":false,"enhanced_shading":false)";

// The output of a command, or none when it cannot run.
std::optional<std::string> models_output(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  // Output is kept only when the command ends with status 0; text printed before a failure is
  // dropped.
  return pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// The time runs until the command has exited and includes starting the shell that runs it. A
// status other than 0 gives none, so a quick failure can't pass for a fast run.
std::optional<double> models_command_ms(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor seconds the process and its children that ended have used so
// far, from /proc.
std::optional<double> models_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses, so counting starts after the last ')'. Two characters on, past the space, is
  // field 3. A process that is gone leaves the text empty and gives none.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 17 && rest >> field; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());  // utime, stime, cutime, cstime
  // The kernel counts in clock ticks: at 100 ticks a second, a sum of 250 is 2.5 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Ends the viewer `pid`, asked first, then forced.
void models_stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  // Waits up to 100 x 50 ms, about 5 s, for the process to end by itself, and reaps it once it
  // has.
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // 0 means the child is still running. If the loop above has already reaped it, this call returns
  // -1 instead and no signal goes to a process number that may have been reused.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// The viewer on `file` as a process of its own: its processor use over
// each second until it has used less than 2 % of a core for two seconds in
// a row (settled), then 20 s more, then the share of one core it uses over
// `window_s` seconds. None when it never settles within 60 s.
std::optional<double> models_rest(const std::string& kestrin, const std::string& file, double window_s) {
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = ::open("/dev/null", 0);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execl(kestrin.c_str(), kestrin.c_str(), file.c_str(), static_cast<char*>(nullptr));
    // Reached only when the viewer can't be started. `_exit` skips the parent's exit handlers and
    // buffered output, which the fork copied and which would otherwise be printed twice.
    _exit(127);
  }
  std::optional<double> share;
  auto last = models_cpu_seconds(pid);
  int quiet = 0;
  // Each pass compares two readings about a second apart, so a difference of 0.02 s is 2 % of a
  // core. Uses of 0.50, 0.01, 0.03, 0.01, 0.01 settle on the fifth pass, because the 0.03 sets the
  // count back to 0.
  for (int second = 0; second < 60 && last; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto now = models_cpu_seconds(pid);
    if (!now) break;
    quiet = *now - *last < 0.02 ? quiet + 1 : 0;
    last = now;
    if (quiet < 2) continue;
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const auto from = models_cpu_seconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window_s));
    const auto to = models_cpu_seconds(pid);
    // Divides by the time that really passed, as a sleep may overrun: 0.12 s of processor time
    // over 10 s gives a share of 0.012.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (from && to) share = (*to - *from) / wall;
    break;
  }
  // Reached on every path once the viewer has been forked, settled or not, so no viewer is left
  // running to disturb the next measurement.
  models_stop(pid);
  return share;
}

// Milliseconds from the start of `viewer --json-events file` to its line
// reporting the model read, or none (an error, or not within 60 s).
std::optional<double> models_read_ms(const std::string& viewer, const std::string& file, const std::string& cache) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  // Taken before the fork, so the figure includes creating the process and loading the program.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    close(out[0]);
    setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
    execl(viewer.c_str(), viewer.c_str(), "--json-events", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its own copy of the writing end; otherwise `read` would never report
  // the end of the stream after the viewer exits, and the loop would wait out its full time.
  close(out[1]);
  std::optional<double> at;
  std::string pending;
  char buf[4096];
  while (!at) {
    // Worked out anew on each pass, so the 60 s cover the whole wait and not each piece of output.
    const auto left = std::chrono::seconds(60) - (Clock::now() - start);
    pollfd p{out[0], POLLIN, 0};
    if (left <= Clock::duration::zero() ||
        poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())) <= 0)
      break;
    const ssize_t n = read(out[0], buf, sizeof buf);
    // 0 is the end of the output and a negative value a failure; both leave the result empty
    // unless the line was found before.
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // One read may bring several lines or only part of one. Complete lines are taken off the
    // front, and the rest stays in `pending` until its line break arrives.
    for (auto end = pending.find('\n'); end != std::string::npos && !at; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // A plain text match, so the viewer has to write the event without spaces around the colon.
      if (line.find(R"("event":"read")") != std::string::npos)
        at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      else if (line.find(R"("event":"error")") != std::string::npos)
        break;
    }
  }
  close(out[0]);
  // The time was fixed when the line arrived, so the seconds this may take don't count.
  models_stop(pid);
  return at;
}

// HOST_BENCH_FIRST_VIEW_ONLY=1: the first views and their yardsticks alone
// (no orbit, no rest), for quick turns while mending the start.
bool models_first_view_only() {
  // Only the exact value "1" switches this on; unset or any other text means the full run.
  const char* only = std::getenv("HOST_BENCH_FIRST_VIEW_ONLY");
  return only != nullptr && std::string(only) == "1";
}

// `fps` is the number parsed from the output, and `lines` the whole output, kept for the final
// report.
struct Orbit {
  double fps = 0;
  std::string lines;
};

// This program's --orbit run on `file` in a process of its own.
std::optional<Orbit> models_orbit(const std::string& self, const std::string& file) {
  auto out = models_output("'" + self + "' --orbit '" + file + "' 5 2>/dev/null");
  if (!out) return std::nullopt;
  Orbit o;
  o.lines = *out;
  // The rate is the number after the first ": " in the output; parsing stops at the first
  // character that isn't part of it, so "a: 29.8 b" gives 29.8.
  const auto colon = out->find(": ");
  if (colon == std::string::npos) return std::nullopt;
  o.fps = std::atof(out->c_str() + colon + 2);
  return o;
}

// One viewer's first views and rest over the rounds.
struct ViewerFigures {
  // The first four are in milliseconds, the last two in percent of one core. A run without a
  // result adds nothing, so the lists may differ in length.
  std::vector<double> cold_shown, cold_settled, warm_shown, warm_settled, rest_on, rest_off;
};

// One round of `viewer` on `file`: the first view cold (no shader cache of
// the driver's, no programs kept by the viewer) and warm (as the cold start
// left them), then the processor at rest with the sun's shadows on and off.
void models_viewer_round(std::optional<ScreenWatch>& watch, const std::string& viewer, const std::string& label,
                         const std::string& name, const std::string& file, const std::string& scratch, int round,
                         ViewerFigures& f) {
  models_settings(scratch, "");
  // The label and the round keep each viewer's driver cache apart. A label may end in a space, as
  // in "cache-before -0", which is why the command below quotes the path.
  const std::string cache = scratch + "/cache-" + label + "-" + std::to_string(round);
  // The kept programs lie in one folder that all viewers use, so they are cleared before each cold
  // run, or one viewer could start with what another left. The settings file beside them stays.
  std::system(("rm -rf '" + cache + "' '" + scratch + "/vornet/programs' '" + scratch + "/vornet/interface-program'").c_str());
  for (int warm = 0; warm < 2 && watch; ++warm) {
    const auto seen = watch->run({viewer, file}, {"MESA_SHADER_CACHE_DIR=" + cache}, 1500, 30000);
    // A view still changing at the time limit has no settled time, but the moment the model was
    // first shown still counts.
    const auto shown = seen.first_page_ms, settled = seen.timed_out ? std::nullopt : seen.middle_settled_ms;
    if (shown) (warm ? f.warm_shown : f.cold_shown).push_back(*shown);
    if (settled) (warm ? f.warm_settled : f.cold_settled).push_back(*settled);
    std::printf("  %s round %d %s%s: window %.0f, model shown %.0f, settled %.0f ms%s\n", name.c_str(), round + 1,
                label.c_str(), warm ? "warm" : "cold", seen.first_change_ms.value_or(-1), shown.value_or(-1),
                settled.value_or(-1), seen.timed_out ? " (still changing)" : "");
  }
  if (models_first_view_only()) return;
  // Both settings are written before the viewer they apply to starts, and the plain ones come
  // last, so the shadows don't carry over into later runs. `models_rest` gives a fraction, stored
  // here as percent: 0.012 becomes 1.2.
  models_settings(scratch, kShadowsOn);
  if (auto r = models_rest(viewer, file, 10)) f.rest_on.push_back(*r * 100);
  models_settings(scratch, "");
  if (auto r = models_rest(viewer, file, 10)) f.rest_off.push_back(*r * 100);
  std::printf("  %s round %d %sat rest %.2f %% (shadows on), %.2f %% (off)\n", name.c_str(), round + 1, label.c_str(),
              f.rest_on.empty() ? -1.0 : f.rest_on.back(), f.rest_off.empty() ? -1.0 : f.rest_off.back());
}

// Missing times print as "n/a", while missing shares at rest print as -1.00, as they do when only
// first views are run.
void models_print_viewer(const std::string& label, const ViewerFigures& f) {
  std::printf("  %sfirst view from the process's start: cold shown %s, settled %s; warm shown %s, settled %s\n",
              label.c_str(), models_ms(f.cold_shown).c_str(), models_ms(f.cold_settled).c_str(),
              models_ms(f.warm_shown).c_str(), models_ms(f.warm_settled).c_str());
  std::printf("  %sprocessor at rest 20 s after settling: %.2f %% of a core with shadows on, %.2f %% off\n", label.c_str(),
              models_median(f.rest_on), models_median(f.rest_off));
}

// Unset and empty both come back as an empty string, which the callers take as no second viewer to
// compare.
std::string models_before() {
  const char* before = std::getenv("HOST_BENCH_BEFORE");
  return before != nullptr ? before : "";
}

}  // namespace

void textured(const std::string& self, const std::string& scratch, int rounds) {
  auto watch = ScreenWatch::open();
  const std::string kestrin = std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin";
  const std::string before = models_before();
  const std::string file = scratch + "/textured-materials.skp";
  const auto bytes = kit::textured_skp();
  // The temporary stream closes at the end of this statement, so the model is complete before the
  // first viewer opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  const kit::TexturedSkp shape;
  models_settings(scratch, "");
  // Index 0 holds the cold times and index 1 the warm ones, matching the `warm` counter used in
  // the loop below.
  std::vector<double> now[2], then[2], bare;
  // Cold: no shader cache of the driver's, no programs kept; warm: as the cold start left them.
  auto turn = [&](const std::string& viewer, const std::string& label, int round, std::vector<double>* figures) {
    const std::string cache = scratch + "/cache-" + label + std::to_string(round);
    std::system(("rm -rf '" + cache + "' '" + scratch + "/vornet/programs' '" + scratch + "/vornet/interface-program'").c_str());
    for (int warm = 0; warm < 2; ++warm) {
      const auto read = models_read_ms(viewer, file, cache);
      if (read) figures[warm].push_back(*read);
      std::printf("  round %d %s%s: read line %.0f ms\n", round + 1, label.c_str(), warm ? "warm" : "cold", read.value_or(-1));
    }
  };
  for (int round = 0; round < rounds; ++round) {
    // Both viewers are run within the same round, so a change in the machine's load over time
    // affects them alike.
    turn(kestrin, "", round, now);
    if (!before.empty()) turn(before, "before ", round, then);
    if (watch)
      if (auto b = watch->run({self, "--bare-window"}, {}, 500, 20000).first_change_ms) bare.push_back(*b);
    // Shows each round's progress at once even when the output goes to a file or a pipe.
    std::fflush(stdout);
  }
  std::printf("the kit's SketchUp model of %u materials, %u textured (%zu bytes), %d rounds, medians:\n", shape.materials,
              shape.textures, bytes.size(), rounds);
  std::printf("  from the process's start to the model read (--json-events): cold %s, warm %s\n", models_ms(now[0]).c_str(),
              models_ms(now[1]).c_str());
  if (!before.empty())
    std::printf("  before: cold %s, warm %s\n", models_ms(then[0]).c_str(), models_ms(then[1]).c_str());
  std::printf("  bare SDL + GL window shown %s\n", models_ms(bare).c_str());
  // The test for an empty list is needed because its median of -1 would otherwise count as within
  // 2000 ms.
  std::printf("  goal: read within 2 s: cold %s, warm %s\n", !now[0].empty() && models_median(now[0]) <= 2000 ? "met" : "not met",
              !now[1].empty() && models_median(now[1]) <= 2000 ? "met" : "not met");
  std::fflush(stdout);
}

void models(const std::string& self, const std::string& scratch, int rounds) {
  auto watch = ScreenWatch::open();
  const std::string kestrin = std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin";
  // HOST_BENCH_BEFORE=PATH/bin/kestrin: another build's viewer, in the same turns.
  const std::string before = models_before();
  const std::string lean_bare = std::string(KESTRIN_BUILD_DIR) + "/bench/host-bare-window";
  const std::pair<const char*, std::string> files[] = {
      {"opentinyhome-nano.skp", std::string(KESTRIN_SAMPLES_DIR) + "/skp-extra/opentinyhome-nano.skp"},
      {"Cube.skp", std::string(KESTRIN_SAMPLES_DIR) + "/skp/Cube.skp"}};
  for (const auto& [name, file] : files) {
    if (!std::filesystem::exists(file)) {
      std::printf("%s: not here, skipped\n", name);
      continue;
    }
    std::vector<double> fps, listed, bare, lean;
    // Declared inside the loop over files, so the medians of one model never mix with another's.
    ViewerFigures now, then;
    std::string orbit_lines;
    for (int round = 0; round < rounds; ++round) {
      // The orbit reads whatever settings are in the scratch folder, so the plain ones are put
      // back before it.
      models_settings(scratch, "");
      if (!models_first_view_only())
        if (auto o = models_orbit(self, file)) {
          fps.push_back(o->fps);
          orbit_lines = o->lines;
        }
      models_viewer_round(watch, kestrin, "", name, file, scratch, round, now);
      if (!before.empty()) models_viewer_round(watch, before, "before ", name, file, scratch, round, then);
      // The two plain windows are yardsticks measured in the same round as the viewers; without a
      // screen to watch, their lists stay empty.
      if (watch) {
        if (auto b = watch->run({self, "--bare-window"}, {}, 500, 20000).first_change_ms) bare.push_back(*b);
        if (auto l = watch->run({lean_bare}, {}, 500, 20000).first_change_ms) lean.push_back(*l);
      }
      if (auto l = models_command_ms("'" + kestrin + "' --list '" + file + "' >/dev/null 2>&1")) listed.push_back(*l);
      std::printf("  %s round %d: orbit %.1f fps; bare window %.0f ms; --list %.0f ms\n", name, round + 1,
                  fps.empty() ? -1.0 : fps.back(), bare.empty() ? -1.0 : bare.back(), listed.empty() ? -1.0 : listed.back());
      std::fflush(stdout);
    }
    models_settings(scratch, "");
    std::printf("%s, %d rounds, medians:\n", name, rounds);
    std::printf("  orbit at 1280 x 800, automatic quality: %.1f fps (the frame limit is 30); the last round:\n%s", models_median(fps),
                orbit_lines.c_str());
    models_print_viewer("", now);
    if (!before.empty()) models_print_viewer("before: ", then);
    std::printf("  bare SDL + GL window shown %s (a program that links SDL alone: %s); kestrin --list %s\n",
                models_ms(bare).c_str(), models_ms(lean).c_str(), models_ms(listed).c_str());
    // This goal is built from two measured yardsticks, so it needs both; if either is missing, the
    // file is judged by the goals in the other branch.
    if (std::string(name) == "Cube.skp" && !bare.empty() && !listed.empty()) {
      // With a bare window at 200 ms and a listing at 40 ms, the goal is 1.5 x 200 + 40 = 340 ms,
      // and a median of exactly 340 still meets it.
      const double goal = 1.5 * models_median(bare) + models_median(listed);
      std::printf("  goal: first frame within 1.5 x bare + --list = %.0f ms: cold %s, warm %s\n", goal,
                  now.cold_shown.empty() ? "n/a" : models_median(now.cold_shown) <= goal ? "met" : "not met",
                  now.warm_shown.empty() ? "n/a" : models_median(now.warm_shown) <= goal ? "met" : "not met");
    } else {
      std::printf("  goals: orbit at the frame limit (29.5 fps or more) %s; settled within 1 s: warm %s\n",
                  !fps.empty() && models_median(fps) >= 29.5 ? "met" : "not met",
                  !now.warm_settled.empty() && models_median(now.warm_settled) <= 1000 ? "met" : "not met");
    }
    // The figures are already in percent, so the limit is 1; exactly 1 doesn't meet it. With no
    // rest measured, as when only first views are run, both print "not met".
    std::printf("  goal: under 1 %% of a core at rest: shadows on %s, off %s\n",
                !now.rest_on.empty() && models_median(now.rest_on) < 1 ? "met" : "not met",
                !now.rest_off.empty() && models_median(now.rest_off) < 1 ? "met" : "not met");
    std::fflush(stdout);
  }
}

}  // namespace host_bench
