// A PDF export through the window beside the same export in the windowless
// session. Both go the agents' way, `kestrin-cli run` with a script that asks
// for the export again and again (each ask waits for it up to 30 s); the
// time is the sum of the asks' own times until one answers "ready". The
// window's export is asked for 3 s after the viewer answered its first
// state, while the page's tiles are being made ahead, as a user's is.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "peer_files.hpp"
#include "rest.hpp"

namespace host_bench {

namespace export_parts {

// Writes the script: `open` (when `path` is given), then the export asked
// for `asks` times.
std::string write_script(const std::string& scratch, const std::optional<std::string>& open, std::uint64_t session,
                         std::uint64_t pages, const std::string& out) {
  const std::string script = scratch + "/export-script.jsonl";
  std::ofstream s(script);
  if (open) s << nlohmann::json{{"operation", "open"}, {"arguments", {{"path", *open}}}}.dump() << '\n';
  nlohmann::json sheets = nlohmann::json::array();
  for (std::uint64_t i = 0; i < pages; ++i) sheets.push_back(i);
  const nlohmann::json ask{{"operation", "export_sheets"},
                           {"arguments", {{"session", session}, {"sheets", sheets}, {"format", "pdf"}, {"path", out}}}};
  for (int i = 0; i < 60; ++i) s << ask.dump() << '\n';
  return script;
}

// Runs `command`; the sum of the export asks' milliseconds up to the first
// ready answer, or none.
std::optional<double> export_ms(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  double sum = 0;
  std::optional<double> ready;
  char line[65536];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const auto step = nlohmann::json::parse(line, nullptr, false);
    if (!step.is_object() || step.value("operation", "") != "export_sheets") continue;
    sum += step.value("ms", 0.0);
    const auto status = step.contains("result") ? step["result"].value("result", nlohmann::json::object()) : nlohmann::json{};
    if (!ready && status.is_object() && status.value("status", "") == "ready") ready = sum;
  }
  pclose(pipe);
  return ready;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::optional<double> windowless(const std::string& kestrin, const std::string& cli, const std::string& scratch,
                                 const std::string& file, std::uint64_t pages) {
  const std::string out = scratch + "/windowless-export.pdf";
  std::remove(out.c_str());
  const std::string script = write_script(scratch, file, 1, pages, out);
  return export_ms(quoted(cli) + " --headless --viewer " + quoted(kestrin) + " run --script " + quoted(script) +
                   " 2>/dev/null");
}

std::optional<double> in_window(const std::string& kestrin, const std::string& cli, const std::string& scratch,
                                const std::string& file, std::uint64_t pages) {
  const std::string home = scratch + "/export-home", out = scratch + "/window-export.pdf";
  std::system(("rm -rf " + quoted(home) + " && mkdir -p " + quoted(home + "/tmp")).c_str());
  chmod((home + "/tmp").c_str(), 0700);
  std::remove(out.c_str());
  const std::string socket = home + "/tmp/window.sock";
  const int pid = rest_parts::spawn({kestrin, "--control-socket", socket, file},
                                    {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                     "XDG_STATE_HOME=" + home + "/state", "XDG_CACHE_HOME=" + home + "/cache",
                                     "TMPDIR=" + home + "/tmp"});
  if (pid < 0) return std::nullopt;
  // The page on screen: the viewer answers a state whose session is open.
  std::optional<std::uint64_t> session;
  for (int i = 0; i < 600 && !session; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (access(socket.c_str(), F_OK) != 0) continue;
    std::FILE* pipe = popen((quoted(cli) + " --socket " + quoted(socket) + " run state 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) continue;
    std::string text;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) text += buf;
    pclose(pipe);
    const auto state = nlohmann::json::parse(text, nullptr, false);
    if (!state.is_object() || !state.contains("result")) continue;
    const auto& result = state["result"]["result"];
    if (result.is_object() && result.value("loading", nlohmann::json()).is_null() && result["session"].is_number())
      session = result["session"].get<std::uint64_t>();
  }
  std::optional<double> ms;
  if (session) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string script = write_script(scratch, std::nullopt, *session, pages, out);
    ms = export_ms(quoted(cli) + " --socket " + quoted(socket) + " run --script " + quoted(script) + " 2>/dev/null");
  }
  rest_parts::end(pid);
  return ms;
}

}  // namespace export_parts

void export_bench(const std::string& kestrin, const std::string& cli, const std::string& scratch, int rounds) {
  std::vector<std::pair<std::string, std::pair<std::string, std::uint64_t>>> files{
      {"wren manual, 9 pages", {std::string(KESTRIN_SAMPLES_DIR) + "/pdf/wren-assembly-manual.pdf", 9}}};
  if (auto dense = dense_drawing(scratch)) {
    const std::string two = scratch + "/dense-two-pages.pdf";
    if (std::system(("mutool merge -o " + export_parts::quoted(two) + " " + export_parts::quoted(*dense) + " " +
                     export_parts::quoted(*dense) + " >/dev/null 2>&1")
                        .c_str()) == 0)
      files.push_back({"dense 42 x 30 in drawing, 2 pages", {two, 2}});
  }
  for (const auto& [name, what] : files) {
    const auto& [file, pages] = what;
    std::vector<double> headless, window;
    for (int round = 0; round < rounds; ++round) {
      const auto h = export_parts::windowless(kestrin, cli, scratch, file, pages);
      const auto w = export_parts::in_window(kestrin, cli, scratch, file, pages);
      std::printf("    %s: windowless %s, window %s\n", name.c_str(), h ? fmt::format("{:.0f} ms", *h).c_str() : "n/a",
                  w ? fmt::format("{:.0f} ms", *w).c_str() : "n/a");
      std::fflush(stdout);
      if (h) headless.push_back(*h);
      if (w) window.push_back(*w);
    }
    std::printf("PDF export of %s, %d rounds, medians: windowless session %.0f ms, window %.0f ms", name.c_str(),
                rounds, rest_parts::median(headless), rest_parts::median(window));
    if (!headless.empty() && !window.empty() && rest_parts::median(headless) > 0)
      std::printf("; ratio window / windowless %.2fx (goal at most 1.3x)", rest_parts::median(window) / rest_parts::median(headless));
    std::printf("\n");
    std::fflush(stdout);
  }
}

}  // namespace host_bench
