// The control over its real socket, as the window serves it: what
// `capabilities` says of the connections served at once is what the socket
// does.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/host.hpp"
#include "vornet-app/application.hpp"
#include "vornet-control/endpoint.hpp"
#include "kit/temp_env.hpp"
#include "vornet-control/client.hpp"

namespace {

using namespace std::chrono_literals;
namespace vc = vornet::control;

int connect_to(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the viewer has written anything to a client that sent nothing.
bool answered(int fd) {
  char buf[64];
  return ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0;
}

// A window's control with nothing open, its frames run on a thread of their own.
struct Served {
  kit::TempDir dir{"kestrin-control-socket"};
  std::filesystem::path path;
  vornet::app::application::Application app{vornet::app::application::State{}};
  vc::exec::Host host{app};
  std::optional<vc::exec::Control> control;
  std::atomic<bool> stop{false};
  std::thread frames;

  explicit Served(vc::endpoint::Timing timing) {
    ::chmod(dir.path().c_str(), 0700);
    path = dir / "agent.sock";
    host.headless = false;
    auto bound = vc::exec::Control::bind(path, std::make_shared<const std::function<void()>>([] {}), timing);
    EXPECT_TRUE(bound) << bound.error();
    if (!bound) return;
    control.emplace(std::move(*bound));
    frames = std::thread([this] {
      while (!stop) {
        control->poll(host);
        control->observe(host);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~Served() {
    stop = true;
    if (frames.joinable()) frames.join();
  }
  nlohmann::json capabilities() const {
    vc::Request r;
    r.command = vc::Command::make(vc::Op::Capabilities);
    auto reply = vc::client::send(path, r);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : nlohmann::json();
  }
};

// With one fewer silent clients than reported, a request is answered while
// all of them still wait for their line; with as many as reported, the next
// request is read only once one of them has been given up on.
TEST(ControlSocket, CapabilitiesReportTheConnectionsServedAtOnce) {
  vc::endpoint::Timing timing;
  timing.read_timeout = 5s;  // far longer than a request takes, however loaded the machine
  Served s(timing);
  ASSERT_TRUE(s.control);
  const auto reported = s.capabilities()["result"]["limits"]["clients_served_concurrently"];
  ASSERT_TRUE(reported.is_number_integer()) << reported;
  const int at_once = reported.get<int>();
  ASSERT_GT(at_once, 1);

  std::vector<int> silent;
  for (int k = 0; k < at_once - 1; ++k) silent.push_back(connect_to(s.path));
  const auto within = s.capabilities();
  EXPECT_EQ(within["result"]["limits"]["clients_served_concurrently"], at_once) << within;
  for (int fd : silent) EXPECT_FALSE(answered(fd)) << "a silent client was given up on before the request was read";
  for (int fd : silent) ::close(fd);
  silent.clear();

  for (int k = 0; k < at_once; ++k) silent.push_back(connect_to(s.path));
  const auto beyond = s.capabilities();
  EXPECT_TRUE(beyond.contains("result")) << beyond;
  int given_up = 0;
  for (int fd : silent) given_up += answered(fd);
  EXPECT_GE(given_up, 1) << "more clients were served at once than reported";
  for (int fd : silent) ::close(fd);
}

}  // namespace
