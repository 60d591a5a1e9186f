#pragma once
// `kestrin --agent-stdio` as a child process spoken to one request line at a
// time, as kestrin-cli speaks to it.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace agent_test {

class AgentSession {
 public:
  explicit AgentSession(const std::string& program);
  // The same session served inside this process, on a thread of its own, by
  // `serve(in, out)` (the windowless loop over the two pipe ends), answering
  // its exit status.
  explicit AgentSession(std::function<int(int in, int out)> serve);
  ~AgentSession();
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  // Writes one line and reads the reply line; null when none came in time.
  nlohmann::json request(const std::string& line, std::chrono::milliseconds wait = std::chrono::seconds(60));
  // A request envelope around a command, naming this session's instance.
  nlohmann::json command(const nlohmann::json& command);
  // Repeats a read while it answers {"status": "loading"}.
  nlohmann::json ready(const nlohmann::json& command);
  // Polls an operation until it leaves "queued"/"presented"; its last record.
  nlohmann::json settle(std::uint64_t operation, std::chrono::seconds limit = std::chrono::seconds(90));
  // Closes standard input and waits for the exit status (in this process:
  // for the serving thread's end, however long it takes).
  int finish(std::chrono::seconds limit = std::chrono::seconds(30));

  [[nodiscard]] const std::string& instance() const { return instance_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  bool read_line(std::string& line, std::chrono::milliseconds wait);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::string instance_;
  std::thread served_;
  int served_status_ = -1;
  // Asks for the instance identity the requests name.
  void introduce();
};

}  // namespace agent_test
