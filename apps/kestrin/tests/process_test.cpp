#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "../../kestrin-pdf/tests/pdf_fixture.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "kestrin_build_paths.hpp"

namespace {

kit::ProcessResult run_kestrin(std::vector<std::string> args) {
  args.insert(args.begin(), KESTRIN_EXE);
  return kit::run_process(args);
}

struct SessionProcess {
  long pid = 0, ppid = 0;
  std::string name;  // the kernel's name of the process, without parentheses
  std::string line;  // its whole stat line, for messages
};

// Every process of the session `sid`, read from /proc.
std::vector<SessionProcess> session_processes(long sid) {
  std::vector<SessionProcess> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the parenthesised name: state, ppid, pgrp, session.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    if (!(rest >> state >> ppid >> pgrp >> session) || session != sid) continue;
    found.push_back({std::atol(line.c_str()), ppid, line.substr(open + 1, close - open - 1), line});
  }
  return found;
}

// In a child about to start a program: its standard output and error go to
// the file `path` (appended to, made when missing).
void streams_to(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

std::string text_of(const std::filesystem::path& path) {
  const auto bytes = kit::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// Waits up to `limit` for every process of the session `sid` but those named
// in `ignored` to end; what is still there afterwards.
std::vector<SessionProcess> left_in_session(long sid, std::chrono::milliseconds limit,
                                            const std::vector<std::string>& ignored = {}) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<SessionProcess> left;
    for (SessionProcess& p : session_processes(sid))
      if (std::find(ignored.begin(), ignored.end(), p.name) == ignored.end()) left.push_back(std::move(p));
    if (left.empty() || std::chrono::steady_clock::now() > until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(KestrinProcess, ExitCodesAndStreamsFollowTheRequest) {
  auto version = run_kestrin({"-V"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, vornet::cli::version_line() + "\n");
  EXPECT_TRUE(version.err.empty());

  auto help = run_kestrin({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, std::string(vornet::cli::usage_text()) + "\n");

  auto usage = run_kestrin({"--bogus"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_TRUE(usage.out.empty());
  EXPECT_EQ(usage.err, "Kestrin: Unknown option --bogus\n" + std::string(vornet::cli::usage_text()) + "\n");
}

// The version line and the help are the whole answer of their run: when
// standard output cannot take them the run fails, and says why.
TEST(KestrinProcess, AnAnswerThatCannotBeWrittenFailsTheRun) {
  for (const auto& [option, what] : {std::pair<std::string, std::string>{"--version", "version line"}, {"--help", "help"}}) {
    auto r = kit::run_process({KESTRIN_EXE, option}, {}, std::chrono::seconds(60), "/dev/full");
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_EQ(r.err, "Kestrin: cannot write the " + what + ": No space left on device\n") << option;
  }
}

// The paths that need neither the window nor the windowless session load none
// of their libraries: the dynamic loader's own account of what it loaded for
// `--version` and for `--list` of a PDF and a SketchUp model names neither
// the window system, GL, the ray tracer nor either module.
TEST(KestrinProcess, VersionAndListingLoadNoWindowLibraries) {
  kit::IsolatedHome home;
  std::vector<std::vector<std::string>> runs = {{"--version"}};
  if (const auto samples = kit::samples_dir()) {
    for (const char* file : {"pdf/wren-assembly-manual.pdf", "skp/Cube.skp"}) {
      if (std::filesystem::exists(*samples / file)) runs.push_back({"--list", (*samples / file).string()});
    }
  }
  for (const auto& args : runs) {
    std::vector<std::string> argv = {"/usr/bin/env", "LD_DEBUG=libs", KESTRIN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = kit::run_process(argv);
    EXPECT_EQ(r.exit_code, 0) << args.back();
    EXPECT_NE(r.err.find("libstdc++"), std::string::npos) << "the loader gave no account";
    for (const char* library : {"libSDL2", "libepoxy", "libGL", "libEGL", "libembree", "libX11", "kestrin-window"}) {
      EXPECT_EQ(r.err.find(library), std::string::npos) << library << " is loaded by kestrin " << args.front();
    }
  }
}

// Run with standard error closed, the listing of a PDF still reads it: the
// PDF helper, which shares the viewer's standard error, is not handed a closed
// one. Run with standard output closed, the listing fails as a write on a
// closed stream does.
TEST(KestrinProcess, ClosedStandardStreamsStayClosed) {
  kit::IsolatedHome home;
  const auto pdf = home.root() / "one.pdf";
  const auto bytes = kestrin_pdf::testing::black_pages(1, 200, 100);
  std::ofstream(pdf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  auto closed_err = kit::run_process({"/bin/sh", "-c", "exec \"$0\" --list \"$1\" 2>&-", KESTRIN_EXE, pdf.string()});
  EXPECT_EQ(closed_err.exit_code, 0);
  EXPECT_NE(closed_err.out.find("\"event\":\"catalog\""), std::string::npos) << closed_err.out;
  auto closed_out = kit::run_process({"/bin/sh", "-c", "exec \"$0\" --list \"$1\" >&-", KESTRIN_EXE, pdf.string()});
  EXPECT_EQ(closed_out.exit_code, 1);
  EXPECT_EQ(closed_out.err, "Kestrin: cannot write the listing: Bad file descriptor\n");
}

TEST(KestrinProcess, WindowlessSessionWithNoRequestsEndsQuietly) {
  auto r = run_kestrin({"--agent-stdio"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// A PDF on the command line starts opening (and its helper starting) while
// the window comes up; a window whose graphics context cannot be made (here
// a display server of its own with a driver that offers only OpenGL 3.3)
// still ends the run with the error line first, exit 1, and no helper left
// behind.
TEST(KestrinProcess, AWindowThatCannotBeMadeLeavesNoHelperOfTheEarlyOpen) {
  const auto samples = kit::samples_dir();
  if (!samples || !std::filesystem::exists(*samples / "pdf/wren-assembly-manual.pdf"))
    GTEST_SKIP() << "sample files are not present";
  if (!std::filesystem::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  const std::filesystem::path pdf = *samples / "pdf/wren-assembly-manual.pdf";
  kit::TempDir dir;
  const auto sid_file = dir.path() / "session";
  // The shell leads a session of its own and then becomes the display
  // server's runner, which runs kestrin; anything but the display server
  // still in that session afterwards was left behind.
  auto r = kit::run_process({"/usr/bin/setsid", "-w", "/bin/sh", "-c",
                             "echo $$ > \"$2\"; exec /usr/bin/xvfb-run -a -s \"-screen 0 800x600x24\" "
                             "env MESA_GL_VERSION_OVERRIDE=3.3 \"$0\" --json-events \"$1\"",
                             KESTRIN_EXE, pdf.string(), sid_file.string()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out.rfind("{\"detail\":", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"event\":\"error\""), std::string::npos) << r.out;
  std::ifstream sid_in(sid_file);
  long sid = 0;
  ASSERT_TRUE(sid_in >> sid);
  std::vector<std::string> left;
  for (const SessionProcess& p : session_processes(sid)) {
    // The display server (with its keymap compiler) and the shells of its
    // runner (xvfb-run is a shell script; on a busy machine its subshell can
    // outlive it by a moment) are not ours; the viewer and its helpers are named kestrin and kestrin-pdf.
    if (p.name != "Xvfb" && p.name != "xkbcomp" && p.name != "sh" && p.name != "xvfb-run" && p.name != "xauth")
      left.push_back(p.line);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// The environment a process was started with, as the kernel keeps it.
std::map<std::string, std::string> start_environment(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::map<std::string, std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');)
    if (const auto equals = entry.find('='); equals != std::string::npos) out[entry.substr(0, equals)] = entry.substr(equals + 1);
  return out;
}

std::optional<std::string> value_of(const std::map<std::string, std::string>& environment, const std::string& name) {
  const auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

// The window starts the program a second time with huge pages asked for,
// when the kernel gives them only on request: the viewer then runs under its
// own name with the setting added to the caller's tunables, and the PDF
// helpers it starts get the caller's environment back, unchanged. A caller
// that decides the setting itself is left alone.
TEST(KestrinProcess, TheWindowAsksForHugePagesAndItsHelpersKeepTheCallersEnvironment) {
  const auto samples = kit::samples_dir();
  if (!samples || !std::filesystem::exists(*samples / "pdf/wren-assembly-manual.pdf"))
    GTEST_SKIP() << "sample files are not present";
  if (!std::filesystem::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  std::ifstream kernel("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string setting;
  std::getline(kernel, setting);
  const bool on_request = setting.find("[madvise]") != std::string::npos;
  kit::IsolatedHome home;
  const std::filesystem::path pdf = *samples / "pdf/wren-assembly-manual.pdf";

  struct Case {
    std::optional<std::string> caller;  // the caller's tunables
    bool started_again;                 // where the kernel gives huge pages on request
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"glibc.malloc.arena_max=4", true},
      {"glibc.malloc.hugetlb=0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.value_or("(no tunables)"));
    std::vector<std::string> command = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 800x600x24", "/usr/bin/env"};
    command.push_back(c.caller ? "GLIBC_TUNABLES=" + *c.caller : "--unset=GLIBC_TUNABLES");
    command.push_back(KESTRIN_EXE);
    command.push_back(pdf.string());
    std::vector<char*> argv;
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A session of its own, so that the viewer and its helpers can be found.
    const pid_t runner = fork();
    ASSERT_GE(runner, 0);
    const auto output = home.root() / "viewer-output";
    if (runner == 0) {
      setsid();
      // The viewer's streams go to a file: a process of the session left
      // running must not hold the test's own output open.
      streams_to(output.c_str());
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The second start carries the caller's tunables across ("=" and the
    // value, or nothing when it had none). The tunables themselves cannot be
    // read back here: the C library cuts them short where the program's
    // environment lies when it reads them.
    const std::optional<std::string> carried =
        on_request && c.started_again ? std::optional<std::string>(c.caller ? "=" + *c.caller : "") : std::nullopt;
    std::optional<SessionProcess> viewer, helper;
    for (int tries = 0; tries < 1200 && !helper; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto processes = session_processes(runner);
      viewer.reset();
      for (const auto& p : processes)
        if (p.name == "kestrin") viewer = p;
      if (viewer)
        for (const auto& p : processes)
          if (p.name == "kestrin-pdf" && p.ppid == viewer->pid) helper = p;
    }
    std::map<std::string, std::string> seen_by_viewer, seen_by_helper;
    if (viewer && helper) {
      seen_by_viewer = start_environment(viewer->pid);
      seen_by_helper = start_environment(helper->pid);
    }
    // The viewer is asked to end first and the display server after it, as a
    // desktop session ends: a server that goes first can take the graphics
    // driver down while it still loads, inside the driver (what a lost
    // server does to the viewer has a check of its own).
    const std::vector<std::string> display = {"Xvfb", "xkbcomp", "sh", "xvfb-run", "xauth"};
    if (viewer) kill(static_cast<pid_t>(viewer->pid), SIGTERM);
    const auto ours = left_in_session(runner, std::chrono::seconds(30), display);
    kill(-runner, SIGTERM);
    int status = 0;
    waitpid(runner, &status, 0);
    EXPECT_TRUE(ours.empty()) << "did not end when asked: " << ours.front().line;
    const auto left = left_in_session(runner, std::chrono::seconds(30));
    for (const auto& p : left) kill(static_cast<pid_t>(p.pid), SIGKILL);
    EXPECT_TRUE(left.empty()) << left.front().line;
    // A crash or a use after free is a fault; the leak report of a viewer that
    // ended as asked names only blocks of graphics libraries unloaded by then.
    const std::string said = text_of(output);
    EXPECT_EQ(said.find("ERROR: AddressSanitizer"), std::string::npos) << said;
    EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
    ASSERT_TRUE(viewer && helper) << "no viewer with a PDF helper appeared";
    EXPECT_EQ(value_of(seen_by_viewer, "VORNET_CALLER_TUNABLES"), carried);
    if (!carried) {
      EXPECT_EQ(value_of(seen_by_viewer, "GLIBC_TUNABLES"), c.caller);
    }
    EXPECT_EQ(value_of(seen_by_helper, "GLIBC_TUNABLES"), c.caller);
    EXPECT_EQ(value_of(seen_by_helper, "VORNET_CALLER_TUNABLES"), std::nullopt);
  }
}

// The display server going away while the viewer shows its page, or just
// after, while it makes tiles ahead, ends the viewer with status 1 and a line
// saying why, and its PDF helpers with it. Xlib's own handler ends the process with
// exit(), whose destructors ran while the view's and the workers' threads
// still worked (a use after free, and on one machine a viewer that never
// ended). The moments are taken from the viewer's start trace: a server that
// ends while the graphics driver is still loading can crash the driver itself.
TEST(KestrinProcess, ADisplayServerThatGoesAwayEndsTheViewerAndItsHelpers) {
  const auto samples = kit::samples_dir();
  if (!samples || !std::filesystem::exists(*samples / "pdf/wren-assembly-manual.pdf"))
    GTEST_SKIP() << "sample files are not present";
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  kit::IsolatedHome home;
  const std::string pdf = (*samples / "pdf/wren-assembly-manual.pdf").string();
  struct Case {
    const char* name;
    int after_shown_ms;
  };
  for (const Case& c : {Case{"as the page is shown", 0}, Case{"while tiles are made ahead", 400},
                        Case{"at rest", 2500}}) {
    SCOPED_TRACE(c.name);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      streams_to("/dev/null");
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    std::string number;
    char digit = 0;
    while (read(ready[0], &digit, 1) == 1 && digit != '\n') number.push_back(digit);
    close(ready[0]);
    ASSERT_FALSE(number.empty()) << "the display server named no display";
    const auto end_server = [server] {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    };
    const std::string display = "DISPLAY=:" + number;
    // A file of this case's own (the next case's server may get the same
    // display number), empty before the viewer starts.
    const auto output = home.root() / ("viewer-" + std::to_string(c.after_shown_ms));
    std::ofstream(output, std::ios::trunc).close();
    const pid_t viewer = fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
      setsid();
      streams_to(output.c_str());
      putenv(const_cast<char*>(display.c_str()));
      putenv(const_cast<char*>("VORNET_LOG=debug"));
      execl(KESTRIN_EXE, KESTRIN_EXE, pdf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    pid_t ended = 0;
    const auto wait_for_viewer = [&](std::chrono::seconds limit, const std::function<bool()>& enough) {
      const auto until = std::chrono::steady_clock::now() + limit;
      while ((ended = waitpid(viewer, &status, WNOHANG)) == 0 && !enough() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    wait_for_viewer(std::chrono::seconds(60),
                    [&] { return text_of(output).find("presentation 1 swapped") != std::string::npos; });
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.after_shown_ms));
    end_server();
    if (ended == 0) wait_for_viewer(std::chrono::seconds(60), [] { return false; });
    if (ended == 0) {
      kill(-viewer, SIGKILL);
      waitpid(viewer, &status, 0);
      ADD_FAILURE() << "the viewer did not end within 60 s of its display server";
      continue;
    }
    const std::string said = text_of(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << said;
    EXPECT_NE(said.find("Window system connection lost"), std::string::npos) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
    const auto left = left_in_session(viewer, std::chrono::seconds(10));
    for (const auto& p : left) kill(static_cast<pid_t>(p.pid), SIGKILL);
    EXPECT_TRUE(left.empty()) << left.front().line;
  }
}

}  // namespace
