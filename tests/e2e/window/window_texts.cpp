// The real window's texts from the first frame that shows the interface: the
// language the stored settings choose, else the system's preferred one (the
// texts are prepared while the window comes up; the frame must show the same
// language as if they were built in it).
// Usage: window-texts SCRATCH_FOLDER
// Prints one JSON line per case. Exit: 0 all held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"

using namespace vornet;

namespace {

struct Case {
  const char* name;
  std::optional<const char*> stored_language;  // none: no settings file
  const char* system_languages;                // LANGUAGE
  const char* shown;                           // the home screen's open button in the expected language
};

// The home screen's "Open file" in the shipped catalogs of the languages used below.
const std::vector<std::string> kOpenFile = {"Open file", "Datei öffnen", "Ouvrir un fichier"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-texts SCRATCH_FOLDER\n");
    return 2;
  }
  const std::filesystem::path scratch = argv[1];
  const Case cases[] = {
      {"stored German", "de", "en", "Datei öffnen"},
      {"stored French over a German system", "fr", "de", "Ouvrir un fichier"},
      {"stored system choice, German system", "system", "de", "Datei öffnen"},
      {"no settings, German system", std::nullopt, "de:en", "Datei öffnen"},
      {"no settings, English system", std::nullopt, "en", "Open file"},
  };
  bool ok = true;
  int index = 0;
  for (const Case& c : cases) {
    const auto home = scratch / ("case-" + std::to_string(index++));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "vornet");
    if (c.stored_language)
      std::ofstream(home / "vornet" / "settings.json")
          << R"({"store":"settings","schema_version":1,"data":{"language":")" << *c.stored_language << R"("}})";
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) setenv(name, home.c_str(), 1);
    setenv("LANGUAGE", c.system_languages, 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    setenv("LANG", "C.UTF-8", 1);

    drive_json::Json report{{"case", c.name}};
    host::HostHooks hooks;
    hooks.before_run = [&](engine::App& app) {
      app.add_system(engine::Schedule::Last, "window_texts::first_interface_frame", [&](engine::World& w) {
        auto h = host::host_view(w);
        if (!h.viewer) return;
        // The first frame with an interface: what it says is the outcome.
        std::vector<std::string> open_labels;
        for (const auto& node : h.access.nodes)
          for (const auto& label : kOpenFile)
            if (node.info.label == label) open_labels.push_back(label);
        report["open_labels"] = open_labels;
        w.res<engine::Redraw>().exit();
      });
    };
    if (auto failed = run_window(cli::LaunchOptions{}, hooks)) return *failed;
    const auto labels = report.value("open_labels", std::vector<std::string>{});
    const bool held = !labels.empty() && std::all_of(labels.begin(), labels.end(), [&](const std::string& l) { return l == c.shown; });
    report["held"] = held;
    std::printf("%s\n", report.dump().c_str());
    ok = ok && held;
  }
  return ok ? 0 : 1;
}
