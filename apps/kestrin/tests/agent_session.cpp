/*
 * Drives an agent session over two pipes, one JSON line out and one line back, with the peer
 * either a spawned program or a function on its own thread. Both constructors end by asking for
 * the instance identity, which later command envelopes carry. Polling helpers send the same
 * command repeatedly until the answer changes or a deadline passes. Closing the write end tells
 * the peer to stop, so it comes before any wait for the peer.
 */
#include "agent_session.hpp"

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace agent_test {

namespace {
using Clock = std::chrono::steady_clock;
}

AgentSession::AgentSession(const std::string& program) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on descriptors 0 and 1 alone, so the child does not inherit the
  // write end of its own input, which would keep it from seeing end of input.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::string flag = "--agent-stdio";
  char* argv[] = {const_cast<char*>(program.c_str()), flag.data(), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  // Process-wide: writing to a peer that has gone then fails in request() instead of killing the
  // test.
  std::signal(SIGPIPE, SIG_IGN);
  introduce();
}

AgentSession::AgentSession(std::function<int(int in, int out)> serve) {
  int to_session[2], from_session[2];
  if (::pipe2(to_session, O_CLOEXEC) != 0) return;
  if (::pipe2(from_session, O_CLOEXEC) != 0) {
    ::close(to_session[0]);
    ::close(to_session[1]);
    return;
  }
  in_ = to_session[1];
  out_ = from_session[0];
  std::signal(SIGPIPE, SIG_IGN);
  // The thread owns these two ends; closing them after serve returns gives the reader end of file.
  served_ = std::thread([this, serve = std::move(serve), in = to_session[0], out = from_session[1]] {
    served_status_ = serve(in, out);
    ::close(in);
    ::close(out);
  });
  introduce();
}

void AgentSession::introduce() {
  auto caps = request(R"({"api":1,"command":{"op":"capabilities"}})");
  if (caps.is_object() && caps["instance"].is_string()) instance_ = caps["instance"];
}

AgentSession::~AgentSession() {
  // Must precede the join: a serve that reads until end of input would otherwise never return.
  if (in_ >= 0) ::close(in_);
  if (served_.joinable()) served_.join();
  if (pid_ > 0) {
    int status = 0;
    // Zero means the child still runs, for instance after finish() timed out.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

bool AgentSession::read_line(std::string& line, std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  while (true) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      // Bytes after the newline stay buffered for the next call.
      buffer_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // Timeouts and interrupted polls loop back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

nlohmann::json AgentSession::request(const std::string& line, std::chrono::milliseconds wait) {
  const std::string text = line + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
  std::string reply;
  if (!read_line(reply, wait)) return nullptr;
  // Malformed JSON yields a discarded value, not null or an exception.
  return nlohmann::json::parse(reply, nullptr, false);
}

nlohmann::json AgentSession::command(const nlohmann::json& command) {
  nlohmann::json envelope = {{"api", 1}, {"instance", instance_}, {"command", command}};
  return request(envelope.dump());
}

nlohmann::json AgentSession::ready(const nlohmann::json& c) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (true) {
    auto reply = command(c);
    if (!reply.is_object() || !reply["result"].is_object() || reply["result"].value("status", "") != "loading" ||
        Clock::now() > end) {
      return reply;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

nlohmann::json AgentSession::settle(std::uint64_t operation, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  nlohmann::json record;
  while (Clock::now() < end) {
    record = command({{"op", "operation"}, {"operation", operation}})["result"];
    const auto status = record.is_object() ? record.value("status", "") : "";
    // A failed request leaves no status, so it returns at once; at the limit the caller gets the
    // last pending record.
    if (status != "queued" && status != "presented") return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return record;
}

int AgentSession::finish(std::chrono::seconds limit) {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (served_.joinable()) {
    served_.join();
    return served_status_;
  }
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      // Already reaped, so the destructor must not wait for or kill this pid.
      pid_ = -1;
      // Exit code 3 gives 3, death by signal gives -1, and running past the limit gives -2.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -2;
}

}  // namespace agent_test
