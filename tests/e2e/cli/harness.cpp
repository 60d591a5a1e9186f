#include "harness.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "vornet-base/json.hpp"
#include "kestrin_build_paths.hpp"

extern char** environ;

namespace cli_test {

World::World() { configure(nlohmann::json::object()); }

void World::configure(const nlohmann::json& c) const { std::ofstream(config.string()) << c.dump(); }

std::vector<nlohmann::json> World::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(log.string());
  for (std::string line; std::getline(in, line);) out.push_back(parse(line));
  return out;
}

std::filesystem::path World::private_folder() const {
  auto p = home.root() / "sock";
  std::filesystem::create_directories(p);
  ::chmod(p.c_str(), 0700);
  return p;
}

Background::Background(std::vector<std::string> args) {
  args.insert(args.begin(), KESTRIN_STANDIN_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Background::~Background() { stop(); }

bool Background::wait_for_file(const std::filesystem::path& p) const {
  for (int k = 0; k < 500; ++k) {
    if (std::filesystem::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int Background::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  return wait();
}

int Background::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

kit::ProcessResult cli(const std::vector<std::string>& args, const std::string& input, std::chrono::seconds limit) {
  std::vector<std::string> argv{KESTRIN_CLI_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return kit::run_process(argv, input, limit);
}

nlohmann::json parse(const std::string& line) {
  auto v = vornet::json::parse_sorted(line);
  return v ? *v : nlohmann::json("unparsable: " + line);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace cli_test
