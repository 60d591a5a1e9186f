// Back-ends with stand-in programs: a launched viewer that never lets agents
// in, windowless children that exit or echo, and the private session.
#include <csignal>
#include <future>

#include <gtest/gtest.h>

#include "backends.hpp"
#include "kit/temp_env.hpp"
#include "vornet-control/discovery.hpp"

namespace cli = kestrin_cli;
namespace d = vornet::control::endpoint::discovery;

namespace {

vornet::control::Request capabilities() {
  vornet::control::Request r;
  r.command = vornet::control::Command::make(vornet::control::Op::Capabilities);
  return r;
}

}  // namespace

TEST(Backends, LaunchedViewerThatNeverAppears) {
  kit::TempDir dir;
  const auto folder = dir / "kestrin";
  ASSERT_TRUE(d::prepare(folder));
  cli::connect::Connected absent(folder, std::nullopt);
  EXPECT_EQ(absent.socket().error().rfind("No Kestrin with AI agents turned on is running.", 0), 0u);
  // A record of another API is no record.
  ASSERT_TRUE(d::publish(folder, {2, "x", 1, (folder / "agent.sock").string()}));
  EXPECT_EQ(absent.probe().first, cli::connect::Probe::Absent);
  const std::string slow_body = "#!/bin/sh\nexec sleep 2\n";
  kit::write_file(dir / "slow-viewer", std::vector<unsigned char>(slow_body.begin(), slow_body.end()));
  std::filesystem::permissions(dir / "slow-viewer", std::filesystem::perms::owner_all);
  cli::connect::Connected launch(folder, dir / "slow-viewer", std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(launch.socket().error(),
            "Kestrin started but did not let agents in within 30 s; another Kestrin window may already hold agent access");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // A viewer that cannot start is reported at once, in its own words.
  const std::string failing_body = "#!/bin/sh\necho 'starting' >&2\necho 'Kestrin: no display' >&2\nexit 4\n";
  kit::write_file(dir / "failing-viewer", std::vector<unsigned char>(failing_body.begin(), failing_body.end()));
  std::filesystem::permissions(dir / "failing-viewer", std::filesystem::perms::owner_all);
  cli::connect::Connected failing(folder, dir / "failing-viewer");
  EXPECT_EQ(failing.socket().error(), "Kestrin ended before it let agents in: it exited with status 4: Kestrin: no display");
  cli::connect::Connected missing(folder, std::filesystem::path("/nonexistent/kestrin"));
  EXPECT_EQ(missing.socket().error().rfind("Cannot start Kestrin at /nonexistent/kestrin: ", 0), 0u);
  cli::connect::Connected no_folder(std::unexpected(std::string("No private runtime folder: TMPDIR is not set")), std::nullopt);
  EXPECT_EQ(no_folder.probe().first, cli::connect::Probe::Absent);
}

TEST(Backends, WindowlessChildren) {
  std::signal(SIGPIPE, SIG_IGN);  // as kestrin-cli does: a dead child's pipe is an error, not an end
  EXPECT_EQ(cli::headless::Headless::spawn("/nonexistent/kestrin").error().rfind("Cannot start headless Kestrin at /nonexistent/kestrin: ", 0), 0u);
  kit::TempDir dir;
  // Stand-in children that take the viewer's argument and ignore it.
  auto program = [&](const std::string& name, const std::string& body) {
    const auto p = dir / name;
    kit::write_file(p, std::vector<unsigned char>(body.begin(), body.end()));
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  };
  const auto cat = program("echo-viewer", "#!/bin/sh\nexec cat\n");
  const auto sleeper = program("silent-viewer", "#!/bin/sh\nexec sleep 30\n");
  const auto quitter = program("quitting-viewer", "#!/bin/sh\nread line\n");
  // A child that reads one request and exits: that request finds its output
  // closed, and the next is not sent at all.
  auto gone = cli::headless::Headless::spawn(quitter);
  ASSERT_TRUE(gone);
  EXPECT_EQ(cli::headless::round_trip((*gone)->sender(), capabilities()).error(),
            "Headless Kestrin exited with status 0; outcome unknown, start a new session");
  EXPECT_TRUE((*gone)->ended());
  EXPECT_EQ(cli::headless::round_trip((*gone)->sender(), capabilities()).error(),
            "Headless Kestrin exited with status 0; nothing was sent, start a new session");
  // A child that echoes answers each line in order, over the kept reader.
  auto echo = cli::headless::Headless::spawn(cat);
  ASSERT_TRUE(echo);
  for (int k = 0; k < 3; ++k) {
    auto r = cli::headless::round_trip((*echo)->sender(), capabilities());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["command"]["op"], "capabilities");
  }
  // A child that never answers: the caller gives up, the session stays usable.
  auto silent = cli::headless::Headless::spawn(sleeper);
  ASSERT_TRUE(silent);
  EXPECT_EQ(cli::headless::round_trip((*silent)->sender(), capabilities(), std::chrono::milliseconds(100)).error(),
            "Unknown outcome: headless Kestrin did not reply; inspect state, do not replay");
}

TEST(Backends, APrivateChildThatFailsAtStartIsNamedAndReplaced) {
  std::signal(SIGPIPE, SIG_IGN);
  kit::TempDir dir;
  // Fails the first time it is started, echoes from then on.
  const auto viewer = dir / "flaky-viewer";
  const std::string body = "#!/bin/sh\nif [ -e \"$0.ran\" ]; then exec cat; fi\n: > \"$0.ran\"\n"
                           "echo 'Kestrin: cannot open the display' >&2\nexit 3\n";
  kit::write_file(viewer, std::vector<unsigned char>(body.begin(), body.end()));
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  cli::auto_mode::Private session(viewer);
  auto first = session.sender();
  ASSERT_TRUE(first);
  auto failed = cli::headless::round_trip(*first, capabilities());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Headless Kestrin exited with status 3: Kestrin: cannot open the display; ", 0), 0u)
      << failed.error();
  // The next call starts a fresh child instead of failing the same way again.
  auto next = session.sender();
  ASSERT_TRUE(next);
  auto answered = cli::headless::round_trip(*next, capabilities());
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["command"]["op"], "capabilities");
  session.stop();
}

TEST(Backends, PrivateSessionStartsOneChild) {
  kit::TempDir dir;
  const auto cat = dir / "echo-viewer";
  const std::string body = "#!/bin/sh\nexec cat\n";
  kit::write_file(cat, std::vector<unsigned char>(body.begin(), body.end()));
  std::filesystem::permissions(cat, std::filesystem::perms::owner_all);
  cli::auto_mode::Private session(cat);
  auto a = std::async(std::launch::async, [&] { return session.sender(); });
  auto b = std::async(std::launch::async, [&] { return session.sender(); });
  auto qa = a.get();
  auto qb = b.get();
  ASSERT_TRUE(qa && qb);
  // Both callers reach the same child: its one reader thread answers both.
  EXPECT_TRUE(cli::headless::round_trip(*qa, capabilities()));
  EXPECT_TRUE(cli::headless::round_trip(*qb, capabilities()));
  session.stop();
  cli::auto_mode::Private broken("/nonexistent/kestrin");
  EXPECT_FALSE(broken.sender());
}
