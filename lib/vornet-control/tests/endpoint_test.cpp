// The viewer's endpoints driven over real sockets and pipes, with a test
// thread standing in for the viewer's main thread.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/temp_env.hpp"
#include "vornet-base/json.hpp"
#include "vornet-control/client.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/reply.hpp"
#include "vornet-control/writer.hpp"

namespace vc = vornet::control;
namespace ep = vornet::control::endpoint;
using namespace std::chrono_literals;

namespace {

// A private folder of mode 0700, as the endpoint demands.
struct Folder {
  kit::TempDir dir{"kestrin-endpoint"};
  Folder() { ::chmod(dir.path().c_str(), 0700); }
  std::filesystem::path operator/(const std::string& n) const { return dir / n; }
};

ep::Wake no_wake() { return std::make_shared<const std::function<void()>>([] {}); }

// Raw client: sends bytes, optionally half-closes, reads everything back.
std::string raw_exchange(const std::filesystem::path& path, const std::string& bytes, bool shutdown_write = true) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (shutdown_write) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::string detail_of(const std::string& line) {
  auto v = vornet::json::parse_sorted(line);
  if (!v) return "unparsable: " + line;
  auto d = vc::reply::field(*v, "/error/detail");
  return d.is_string() ? d.get<std::string>() : "no error: " + line;
}

// Answers every request with {"echo": op} until stopped.
struct MainThread {
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit MainThread(vornet::Receiver<ep::Pending>& queue) {
    thread = std::thread([this, &queue] {
      while (!stop) {
        auto item = queue.recv_for(5ms);
        if (!item) continue;
        nlohmann::json reply = {{"api", 1}, {"instance", "me"}, {"revision", 0},
                                {"result", {{"echo", std::string(item->request.command.tag())}}}};
        (void)item->reply.try_send(vc::compact(reply));
      }
    });
  }
  ~MainThread() {
    stop = true;
    thread.join();
  }
};

std::string state_line(std::size_t total_size) {
  std::string head = R"({"api":1,"instance":null,"revision":null,"command":{"op":"state"}})";
  std::string line = head + std::string(total_size - head.size() - 1, ' ') + "\n";
  return line;
}

}  // namespace

// Client connections are served on threads of their own, which go on while
// the program ends. A handler registered before the endpoint runs late in the
// exit, after the statics made since are destroyed, and asks once more with
// a command no viewer knows, whose refusal lists the known ones.
namespace late_client {

// Never freed: the handler needs them at the very end.
Folder* folder = nullptr;
std::filesystem::path* socket = nullptr;

const std::string kUnknown = "{\"api\":1,\"command\":{\"op\":\"nope\"}}\n";

bool lists_the_known_commands(const std::string& reply) {
  const auto detail = detail_of(reply);
  return detail.find("unknown variant `nope`, expected one of `capabilities`, `state`, `list`, ") != std::string::npos &&
         detail.find(", `element`, `appearance` at line 1") != std::string::npos;
}

void ask_again() {
  if (!lists_the_known_commands(raw_exchange(*socket, kUnknown))) {
    std::fprintf(stderr, "the refusal during the exit is wrong\n");
    std::_Exit(3);
  }
  delete folder;
}

}  // namespace late_client

TEST(SocketEndpoint, AConnectionServedDuringTheExitRefusesAnUnknownCommandWhole) {
  // A fresh process, so that the handler is registered before the endpoint's statics exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(late_client::ask_again);
        late_client::folder = new Folder;
        late_client::socket = new std::filesystem::path(*late_client::folder / "s");
        // Left running into the exit, as the viewer's endpoint is.
        auto endpoint = ep::socket::Endpoint::bind(*late_client::socket, no_wake(), "me");
        if (!endpoint) {
          std::fprintf(stderr, "no endpoint: %s\n", endpoint.error().c_str());
          std::_Exit(4);
        }
        if (const auto first = raw_exchange(*late_client::socket, late_client::kUnknown);
            !late_client::lists_the_known_commands(first)) {
          std::fprintf(stderr, "the first refusal is wrong: %s\n", first.c_str());
          std::_Exit(5);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SocketEndpoint, RefusesUnsafePlacesAndNeverReplacesAFile) {
  Folder f;
  ::mkdir((f / "open").c_str(), 0750);
  ::mkdir((f / "exec").c_str(), 0701);
  ::mkdir((f / "readonly").c_str(), 0500);
  { std::ofstream((f / "taken").string()) << "keep"; }
  struct Case {
    std::filesystem::path path;
    std::string text;
  } cases[] = {
      {"relative.sock", "Control socket must use an absolute path"},
      {"/", "Socket needs an owner-only parent directory"},
      {f / "open" / "s", "Socket parent must be an owned directory with mode 0700"},
      {f / "exec" / "s", "Socket parent must be an owned directory with mode 0700"},
      {f / "taken", "Cannot bind control socket (never replaced): "},
  };
  for (const auto& c : cases) {
    auto e = ep::socket::Endpoint::bind(c.path, no_wake(), "me");
    ASSERT_FALSE(e) << c.path;
    EXPECT_EQ(e.error().substr(0, c.text.size()), c.text) << c.path;
  }
  EXPECT_EQ(kit::read_file(f / "taken").size(), 4u);
  // A 0500 folder of ours passes the folder check (binding may still fail
  // on the missing write permission, unless the test runs with privileges).
  auto ro = ep::socket::Endpoint::bind(f / "readonly" / "s", no_wake(), "me");
  if (!ro) {
    EXPECT_NE(ro.error().find("never replaced"), std::string::npos);
  }
}

TEST(SocketEndpoint, ServesRequestsAndRemovesOnlyItsOwnSocket) {
  Folder f;
  const auto path = f / "agent.sock";
  const mode_t old = ::umask(0);
  std::atomic<int> wakes{0};
  auto e = ep::socket::Endpoint::bind(path, std::make_shared<const std::function<void()>>([&] { ++wakes; }), "me");
  ::umask(old);
  ASSERT_TRUE(e) << e.error();
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    MainThread main(e->receiver());
    vc::Request r;
    r.command = vc::Command::make(vc::Op::Capabilities);
    auto reply = vc::client::send(path, r);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["result"]["echo"], "capabilities");
    EXPECT_EQ(wakes.load(), 1);
    // A line without a final line feed followed by the end of input is served.
    auto unterminated = raw_exchange(path, R"({"api":1,"instance":null,"revision":null,"command":{"op":"state"}})");
    EXPECT_NE(unterminated.find("\"echo\":\"state\""), std::string::npos) << unterminated;
    // Malformed text and trailing text are transport errors; the endpoint goes on.
    EXPECT_EQ(detail_of(raw_exchange(path, "{nope\n")).rfind("Invalid control request: ", 0), 0u);
    EXPECT_EQ(detail_of(raw_exchange(path, R"({"api":1,"instance":null,"revision":null,"command":{"op":"state"}} x)"
                                           "\n"))
                  .rfind("Invalid control request: trailing characters", 0),
              0u);
    auto ok_after = vc::client::send(path, r);
    EXPECT_TRUE(ok_after);
  }
  e = std::unexpected(std::string("dropped"));
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << "socket file left behind";

  // A file that replaced the socket in the meantime stays.
  auto again = ep::socket::Endpoint::bind(path, no_wake(), "me");
  ASSERT_TRUE(again);
  ::unlink(path.c_str());
  { std::ofstream(path.string()) << "someone else"; }
  again = std::unexpected(std::string("dropped"));
  EXPECT_EQ(kit::read_file(path).size(), 12u);
}

// While the viewer leaves a standing `state` reply, the endpoint gives it at
// once without waking the main thread, but only to a request it stands for:
// the viewer's identity or none, the current revision or none, no agent or
// the known one. Anything else, and everything once it is taken back, is
// handed over as before.
TEST(SocketEndpoint, StandingRepliesAnswerOnlyWhatTheyStandFor) {
  Folder f;
  const auto path = f / "agent.sock";
  std::atomic<int> wakes{0};
  auto standing = std::make_shared<ep::Standing>();
  auto e = ep::socket::Endpoint::bind(path, std::make_shared<const std::function<void()>>([&] { ++wakes; }), "me", {},
                                      standing);
  ASSERT_TRUE(e) << e.error();
  MainThread main(e->receiver());
  auto answers = std::make_shared<ep::Standing::Answers>();
  answers->instance = "me";
  answers->revision = 7;
  answers->state = R"({"api":1,"instance":"me","revision":7,"result":{"standing":true}})";
  answers->agent = vc::Agent{"Claude", "s-1"};
  standing->publish(answers);

  auto ask = [&](std::optional<std::string> instance, std::optional<std::uint64_t> revision,
                 std::optional<vc::Agent> agent, vc::Op op = vc::Op::State) {
    vc::Request r;
    r.instance = std::move(instance);
    r.revision = revision;
    r.agent = std::move(agent);
    r.command = vc::Command::make(op);
    auto reply = vc::client::send(path, r);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : nlohmann::json();
  };
  struct Case {
    const char* what;
    std::optional<std::string> instance;
    std::optional<std::uint64_t> revision;
    std::optional<vc::Agent> agent;
    vc::Op op;
    bool stands;
  };
  const std::vector<Case> cases = {
      {"a bare state", std::nullopt, std::nullopt, std::nullopt, vc::Op::State, true},
      {"the viewer's identity and revision", "me", 7, std::nullopt, vc::Op::State, true},
      {"the known agent", "me", std::nullopt, vc::Agent{"Claude", "s-1"}, vc::Op::State, true},
      {"another instance", "other", std::nullopt, std::nullopt, vc::Op::State, false},
      {"an older revision", std::nullopt, 6, std::nullopt, vc::Op::State, false},
      {"an agent not met yet", std::nullopt, std::nullopt, vc::Agent{"Other", "s-2"}, vc::Op::State, false},
      {"the known agent under a new name", std::nullopt, std::nullopt, vc::Agent{"Renamed", "s-1"}, vc::Op::State, false},
      {"another read", std::nullopt, std::nullopt, std::nullopt, vc::Op::Capabilities, false},
  };
  for (const auto& c : cases) {
    const int before = wakes.load();
    auto reply = ask(c.instance, c.revision, c.agent, c.op);
    if (c.stands) {
      EXPECT_EQ(reply["result"]["standing"], true) << c.what << ": " << reply;
      EXPECT_EQ(wakes.load(), before) << c.what << ": the main thread was woken";
    } else {
      EXPECT_TRUE(reply["result"].contains("echo")) << c.what << ": " << reply;
      EXPECT_EQ(wakes.load(), before + 1) << c.what;
    }
  }
  // The known agent answered here counts as seen, once.
  EXPECT_TRUE(standing->take_agent_seen());
  EXPECT_FALSE(standing->take_agent_seen());
  // A raw client that half-closes after its line gets the same reply.
  EXPECT_NE(raw_exchange(path, R"({"api":1,"command":{"op":"state"}})" "\n").find("\"standing\":true"),
            std::string::npos);
  standing->withdraw();
  EXPECT_EQ(ask(std::nullopt, std::nullopt, std::nullopt)["result"]["echo"], "state");
}

// The standard streams give the standing reply the same way, in order with
// the replies the main thread writes.
TEST(StdioEndpoint, StandingRepliesKeepTheOrder) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto standing = std::make_shared<ep::Standing>();
  auto answers = std::make_shared<ep::Standing::Answers>();
  answers->instance = "pipe-me";
  answers->state = R"({"standing":true})";
  standing->publish(answers);
  auto pipes = ep::stdio::Pipes::serve(in[0], out[1], no_wake(), "pipe-me", {}, standing);
  ASSERT_TRUE(pipes);
  MainThread main(pipes->receiver());
  const std::string input = R"({"api":1,"command":{"op":"state"}})" "\n"
                            R"({"api":1,"command":{"op":"capabilities"}})" "\n"
                            R"({"api":1,"command":{"op":"state"}})" "\n";
  ASSERT_TRUE(vornet::control::io::write_all(in[1], input));
  ::close(in[1]);
  vornet::control::io::LineReader reader(out[0]);
  std::vector<std::string> lines;
  for (int k = 0; k < 3; ++k) {
    auto l = reader.read_line(1 << 20);
    ASSERT_TRUE(l && !l->empty());
    lines.push_back(*l);
  }
  EXPECT_EQ(lines[0], "{\"standing\":true}\n");
  EXPECT_NE(lines[1].find("\"echo\":\"capabilities\""), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "{\"standing\":true}\n");
  ::close(out[1]);
  ::close(in[0]);
  ::close(out[0]);
}

TEST(SocketEndpoint, LineBoundAndSilentClients) {
  Folder f;
  const auto path = f / "agent.sock";
  ep::Timing t;
  t.read_timeout = 150ms;
  auto e = ep::socket::Endpoint::bind(path, no_wake(), "me", t);
  ASSERT_TRUE(e);
  MainThread main(e->receiver());
  auto exact = raw_exchange(path, state_line(65536));
  EXPECT_NE(exact.find("\"echo\":\"state\""), std::string::npos) << exact.substr(0, 200);
  EXPECT_EQ(detail_of(raw_exchange(path, state_line(65537))), "Request exceeds 64 KiB");
  // A partial line and then silence: the read timeout answers.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, "{\"api\"", 6, MSG_NOSIGNAL), 6);
  char buf[1024];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_EQ(detail_of(std::string(buf, static_cast<std::size_t>(n))), ep::text_incomplete(t.read_timeout));
  // A client that connects and closes at once is answered (the write then fails silently).
  EXPECT_EQ(detail_of(raw_exchange(path, "")).rfind("Invalid control request: EOF while parsing", 0), 0u);
}

TEST(SocketEndpoint, ATricklingClientCannotHoldTheListener) {
  Folder f;
  const auto path = f / "agent.sock";
  ep::Timing t;
  t.read_timeout = 300ms;
  auto e = ep::socket::Endpoint::bind(path, no_wake(), "me", t);
  ASSERT_TRUE(e);
  MainThread main(e->receiver());
  // One byte every 20 ms, each read well inside the timeout, never a line
  // feed; it stops once the other client was answered, or after 6 s.
  std::atomic<bool> answered{false}, trickling{true};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::thread trickler([&] {
    for (int i = 0; i < 300 && !answered; ++i) {
      (void)::send(fd, " ", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
    trickling = false;
  });
  std::this_thread::sleep_for(50ms);  // the trickler is being served
  auto reply = raw_exchange(path, state_line(100));
  const bool served_while_trickling = trickling;
  answered = true;
  trickler.join();
  EXPECT_NE(reply.find("\"echo\":\"state\""), std::string::npos) << reply;
  EXPECT_TRUE(served_while_trickling) << "the correct client waited for the trickler to stop";
  char buf[1024];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_EQ(detail_of(std::string(buf, static_cast<std::size_t>(n))), ep::text_incomplete(t.read_timeout));
}

// Clients that connect and say nothing each wait out their own read
// deadline; a client with a request meanwhile is answered at once.
TEST(SocketEndpoint, SilentClientsDelayNoOtherRequest) {
  Folder f;
  const auto path = f / "agent.sock";
  ep::Timing t;
  t.read_timeout = 3s;
  auto e = ep::socket::Endpoint::bind(path, no_wake(), "me", t);
  ASSERT_TRUE(e);
  MainThread main(e->receiver());
  std::vector<int> silent;
  for (int k = 0; k < 5; ++k) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);  // the silent ones are taken in
  auto reply = raw_exchange(path, state_line(100));
  EXPECT_NE(reply.find("\"echo\":\"state\""), std::string::npos) << reply;
  // Answered before any silent client's deadline passed: none has a reply yet.
  for (int fd : silent) {
    char buf[64];
    EXPECT_EQ(::recv(fd, buf, sizeof buf, MSG_DONTWAIT), -1) << "a silent client was answered first";
    EXPECT_EQ(errno, EAGAIN);
  }
  // Each silent client still gets its own timeout reply.
  for (int fd : silent) {
    char buf[1024];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(detail_of(std::string(buf, static_cast<std::size_t>(n))), ep::text_incomplete(t.read_timeout));
    ::close(fd);
  }
}

TEST(SocketEndpoint, SeventeenClientsAgainstAStalledMainThread) {
  Folder f;
  const auto path = f / "agent.sock";
  ep::Timing t;
  t.reply_wait = 60ms;
  auto e = ep::socket::Endpoint::bind(path, no_wake(), "me", t);
  ASSERT_TRUE(e);
  vc::Request r;
  r.command = vc::Command::make(vc::Op::State);
  std::vector<std::future<vc::client::Result>> clients;
  for (int k = 0; k < 17; ++k) clients.push_back(std::async(std::launch::async, [&] { return vc::client::send(path, r); }));
  int no_reply = 0;
  int busy = 0;
  for (auto& c : clients) {
    auto reply = c.get();
    ASSERT_TRUE(reply) << reply.error();  // every client gets exactly one reply line
    auto body = vc::read_reply(*reply);
    ASSERT_TRUE(body && body->error);
    EXPECT_EQ(body->error->code, "transport");
    EXPECT_EQ(body->instance, "me");
    EXPECT_FALSE(body->revision);
    if (body->error->detail == ep::text_no_reply) ++no_reply;
    if (body->error->detail == ep::text_queue_full) ++busy;
  }
  EXPECT_EQ(no_reply, 16);
  EXPECT_EQ(busy, 1);
  // The main thread resumes and finds the 16 left-behind items past their deadline.
  int expired = 0;
  while (auto item = e->receiver().try_recv()) expired += item->deadline <= ep::Clock::now();
  EXPECT_EQ(expired, 16);
}

TEST(StdioEndpoint, AnswersInOrderAndStopsAtAnOverlongLine) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::atomic<int> wakes{0};
  auto pipes = ep::stdio::Pipes::serve(in[0], out[1], std::make_shared<const std::function<void()>>([&] { ++wakes; }),
                                      "pipe-me");
  ASSERT_TRUE(pipes);
  MainThread main(pipes->receiver());
  std::string input = R"({"api":1,"instance":null,"revision":null,"command":{"op":"state"}})"
                      "\n\n"
                      R"({"api":1,"instance":null,"revision":null,"command":{"op":"list","session":1}} junk)"
                      "\n"
                      R"({"api":1,"instance":null,"revision":null,"command":{"op":"capabilities"}})"
                      "\n" +
                      state_line(65536) + state_line(65537) + state_line(100);
  std::thread writer([&] {
    (void)vornet::control::io::write_all(in[1], input);
    ::close(in[1]);
  });
  vornet::control::io::LineReader reader(out[0]);
  std::vector<std::string> lines;
  for (;;) {
    auto l = reader.read_line(1 << 20);
    if (!l || l->empty()) break;
    lines.push_back(*l);
    if (lines.size() == 6) break;
  }
  writer.join();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find("\"echo\":\"state\""), std::string::npos);
  EXPECT_EQ(detail_of(lines[1]).rfind("Invalid control request: EOF while parsing", 0), 0u);
  EXPECT_EQ(detail_of(lines[2]).rfind("Invalid control request: trailing characters", 0), 0u);
  EXPECT_NE(lines[3].find("\"echo\":\"capabilities\""), std::string::npos);
  EXPECT_NE(lines[4].find("\"echo\":\"state\""), std::string::npos);
  EXPECT_EQ(detail_of(lines[5]), "Request exceeds 64 KiB");
  EXPECT_NE(lines[5].find("\"instance\":\"pipe-me\""), std::string::npos);
  // Nothing after the over-long line is answered; the queue closes and the
  // main thread is woken once more.
  ::close(out[1]);
  auto rest = reader.read_line(100);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
  // The queue closes before the last wake-up is sent, so both are awaited.
  for (int k = 0; k < 400 && (pipes->receiver().try_recv().error() != vornet::ChannelError::Disconnected ||
                              wakes.load() < 4);
       ++k)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pipes->receiver().try_recv().error(), vornet::ChannelError::Disconnected);
  EXPECT_EQ(wakes.load(), 4);  // three served requests, one final wake-up
  ::close(in[0]);
  ::close(out[0]);
}

// A client that sends its requests and closes its end but never reads the
// replies: once a reply has waited the write timeout, the endpoint gives up
// and the session's queue closes, so the session ends instead of waiting for
// ever.
TEST(StdioEndpoint, AReaderThatStopsReadingEndsTheSession) {
  std::signal(SIGPIPE, SIG_IGN);  // as every program here does: the request writer meets a closed pipe
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ep::Timing t;
  t.write_timeout = 200ms;
  auto pipes = ep::stdio::Pipes::serve(in[0], out[1], no_wake(), "pipe-me", t);
  ASSERT_TRUE(pipes);
  MainThread main(pipes->receiver());
  std::string input;
  // Far more reply bytes than a pipe holds.
  for (int k = 0; k < 4000; ++k) input += R"({"api":1,"command":{"op":"capabilities"}})" "\n";
  std::thread writer([&] {
    (void)vornet::control::io::write_all(in[1], input);
    ::close(in[1]);
  });
  bool ended = false;
  for (int k = 0; k < 1000 && !ended; ++k) {
    ended = pipes->receiver().try_recv().error() == vornet::ChannelError::Disconnected;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended) << "the endpoint still waits to write a reply nobody reads";
  ::close(out[0]);  // lets a writer still blocked on the request pipe fail
  ::close(in[0]);
  writer.join();
  ::close(out[1]);
}

TEST(ClientTransport, BoundsAndFailureSentences) {
  vc::Request r;
  r.command = vc::Command::make(vc::Op::Capabilities);
  r.agent = vc::Agent{std::string(10, 'a'), "s"};
  auto base = vc::client::encode(r);
  ASSERT_TRUE(base);
  // Grow the agent name so the JSON text is exactly 65,535 and then 65,536 bytes.
  r.agent->name = std::string(10 + 65535 - (base->size() - 1), 'a');
  auto fits = vc::client::encode(r);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 65536u);
  r.agent->name += "a";
  EXPECT_EQ(vc::client::encode(r).error(), "Request exceeds 64 KiB");

  EXPECT_TRUE(vc::client::decode("{\"a\":1}  \n", 100));
  EXPECT_EQ(vc::client::decode(std::string(101, ' '), 100).error(), "Reply exceeded the protocol bound");
  EXPECT_EQ(vc::client::decode("{} {}\n", 100).error().rfind("Unknown dispatch outcome: invalid reply: ", 0), 0u);

  Folder f;
  auto nothing = vc::client::send(f / "none.sock", vc::Request{});
  EXPECT_EQ(nothing.error().rfind("Cannot connect to named viewer: ", 0), 0u);
}
