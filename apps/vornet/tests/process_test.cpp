#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.hpp"
#include "kit/process.hpp"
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

TEST(KestrinProcess, WindowlessSessionWithNoRequestsEndsQuietly) {
  auto r = run_kestrin({"--agent-stdio"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
