#pragma once
// Helpers of the kestrin-cli whole-program tests: a private environment, a
// scripted stand-in viewer in the background, and kestrin-cli runs.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "kit/process.hpp"
#include "kit/temp_env.hpp"

namespace cli_test {

// HOME, XDG folders and TMPDIR private; the stand-in's config and log inside.
struct World {
  kit::IsolatedHome home;
  std::filesystem::path config = home.root() / "standin.json";
  std::filesystem::path log = home.root() / "standin.log";
  kit::ScopedEnv config_env{"KESTRIN_STANDIN_CONFIG", config.string()};
  kit::ScopedEnv log_env{"KESTRIN_STANDIN_LOG", log.string()};
  World();
  void configure(const nlohmann::json& c) const;
  // The requests the stand-in received, one parsed line each.
  std::vector<nlohmann::json> requests() const;
  std::filesystem::path private_folder() const;  // a 0700 folder for sockets
};

// A stand-in viewer in the background, stopped with SIGTERM on destruction.
class Background {
 public:
  explicit Background(std::vector<std::string> args);
  ~Background();
  bool wait_for_file(const std::filesystem::path& p) const;
  int stop();  // exit status
  int wait();  // exit status, without a signal
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A program on pipes the test writes to and reads from as it goes, killed
// with SIGKILL on destruction if it still runs.
class Piped {
 public:
  explicit Piped(std::vector<std::string> argv);
  ~Piped();
  Piped(const Piped&) = delete;
  Piped& operator=(const Piped&) = delete;
  bool write(const std::string& text) const;
  // One line without its line feed, or nothing by the deadline or at the end.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void close_input();
  void close_output();
  // Its exit status once it ended by itself within `limit`; nothing when it
  // still runs (or ended by a signal).
  std::optional<int> wait(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }
  // The processes it started, read from /proc.
  std::vector<pid_t> children() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  bool reaped_ = false;
};

// Whether a process with that id exists (a zombie counts as gone).
bool running(pid_t pid);

kit::ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {},
                       std::chrono::seconds limit = std::chrono::seconds(60));
nlohmann::json parse(const std::string& line);
std::vector<std::string> lines(const std::string& text);

}  // namespace cli_test
