// The home screen's facts about a PDF, as a user meets them: a PDF whose
// document information names its title and author is opened in the real
// window (which remembers it), and the next start, without a file, shows it
// on the home screen with that title and author in its details, read by the
// real home loaders; the project name, which a PDF does not state, stays
// "Not available".
// Usage: window-home-details --write FILE.pdf   (writes the PDF)
//        window-home-details --open FILE.pdf    (opens it until it is shown)
//        window-home-details --home             (reads the home details)
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"

using namespace vornet;

namespace {

constexpr const char* kTitle = "Ground Floor Plan";
constexpr const char* kAuthor = "A. Architect";

// A one-page drawing with a document information dictionary, written from the
// format's rules: numbered objects, a cross-reference table, a trailer.
std::string tiny_pdf() {
  const std::string content = "0 0 0 RG 4 w 50 50 m 250 250 l S";
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      std::string("<< /Title (") + kTitle + ") /Author (" + kAuthor + ") >>",
  };
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The label drawn right after `label` in the interface's description: the
// value of a fact row. Empty when there is no such row.
std::string value_after(const gui::AccessTree& access, std::string_view label) {
  for (std::size_t i = 0; i + 1 < access.nodes.size(); ++i) {
    if (access.nodes[i].info.label == label) return access.nodes[i + 1].info.label;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "--write" && argc == 3) {
    std::ofstream(argv[2], std::ios::binary) << tiny_pdf();
    return 0;
  }
  if (!((mode == "--open" && argc == 3) || (mode == "--home" && argc == 2))) {
    std::fprintf(stderr, "usage: window-home-details --write FILE.pdf | --open FILE.pdf | --home\n");
    return 2;
  }
  const bool home = mode == "--home";
  cli::LaunchOptions options;
  if (!home) options.project = argv[2];
  drive_json::Json report;
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_home_details::watch", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer) return;
      auto& redraw = w.res<engine::Redraw>();
      redraw.request(std::chrono::milliseconds(30), "home details watch");
      ++frames;
      const auto& state = h.app->state();
      const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
      if (!home) {
        if (!state.home && state.reader.idle() && state.reader.shown_sheet()) {
          report["shown"] = true;
          redraw.exit();
        } else if (late) {
          report["failure"] = "the file never showed";
          redraw.exit();
        }
        return;
      }
      // The home loaders read the file in the background: wait for the title
      // to arrive, at most a minute; what the row says then is the outcome.
      const std::string title = value_after(h.access, "Title");
      if (!state.home || (title != kTitle && !late) || frames < 10) return;
      const auto& entries = state.recents.entries();
      report["recent"] = entries.empty() ? "" : entries.front();
      report["title"] = title;
      report["project"] = value_after(h.access, "Project Name");
      report["author"] = value_after(h.access, "Author");
      redraw.exit();
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  std::printf("%s\n", report.dump().c_str());
  if (report.contains("failure")) return 1;
  if (!home) return report.value("shown", false) ? 0 : 1;
  const bool ok = report["title"] == kTitle && report["author"] == kAuthor && report["project"] == "Not available" &&
                  report["recent"].get<std::string>().ends_with("described.pdf");
  return ok ? 0 : 1;
}
