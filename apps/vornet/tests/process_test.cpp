#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "kestrin_build_paths.hpp"

namespace {

kit::ProcessResult run_kestrin(std::vector<std::string> args) {
  args.insert(args.begin(), KESTRIN_EXE);
  return kit::run_process(args);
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
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the parenthesised name: state, ppid, pgrp, session.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    // The display server and the shells of its runner (xvfb-run is a shell
    // script; on a busy machine its subshell can outlive it by a moment) are
    // not ours; the viewer and its helpers are named kestrin and kestrin-pdf.
    const bool display_server = line.find("(Xvfb)") != std::string::npos || line.find("(sh)") != std::string::npos ||
                                line.find("(xvfb-run)") != std::string::npos || line.find("(xauth)") != std::string::npos;
    if (rest >> state >> ppid >> pgrp >> session && session == sid && !display_server) left.push_back(line);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
