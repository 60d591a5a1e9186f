// A large PDF whose bytes the viewer let go once both helpers had their
// copies: a helper started after that (the spare stopped, the other one
// killed from outside) is sent the bytes read again from the source, and
// draws what the first ones drew; a source that changed meanwhile is not
// read again, and the tile fails instead of coming from other bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../memory_source.hpp"
#include "../pdf_launch.hpp"
#include "kit/raster_sheet.hpp"
#include "vornet-content/session.hpp"

namespace pdf_read_again_test {

using namespace vornet::content;
using namespace std::chrono_literals;

// The helper processes this test process started.
std::vector<pid_t> helpers() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state != "Z" && line.substr(open + 1, close - open - 1) == "kestrin-pdf")
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Waits up to ten seconds, doing `step` between looks, until `count` helpers run.
template <class Step>
bool until_helpers(std::size_t count, Step step) {
  for (int i = 0; i < 200; ++i) {
    if (helpers().size() == count) return true;
    step();
    std::this_thread::sleep_for(50ms);
  }
  return helpers().size() == count;
}

TEST(PdfReadAgain, AHelperStartedAfterTheBytesWentIsSentThemReadAgainUnlessTheSourceChanged) {
  const auto launch = content_test::build_tree_launch();
  if (!launch) GTEST_SKIP() << "the PDF helper is not built";
  // Two strips: a drawing set large enough not to be kept in the viewer.
  const std::vector<std::uint8_t> bytes = kit::pdf::raster_sheet({.columns = 2, .rows = 1, .jpegs = 1});
  ASSERT_GE(bytes.size(), pdf::kReadAgainFrom);

  struct Case {
    const char* name;
    bool changed;  // the source changes before the last helper is killed
  };
  for (const Case c : {Case{"unchanged: the same pixels", false}, Case{"changed: no pixels", true}}) {
    SCOPED_TRACE(c.name);
    auto changed = std::make_shared<bool>(false);
    auto session = ContentSession::open_with(std::make_unique<content_test::MemorySource>(bytes, changed), 1 << 24,
                                             &*launch);
    ASSERT_TRUE(session) << session.error().display();
    session->set_cache_limit(0);
    auto* document = std::get<std::unique_ptr<pdf::Document>>(session->document()).get();
    auto plan = document->plan(0);
    ASSERT_TRUE(plan) << plan.error().display();
    // The finest level: its first tile is drawn by a helper each time (the
    // coarsest one's is the kept overview).
    const std::uint64_t level = (*plan)->levels.front().id;

    // The first picture brings the pool's other helper in.
    ASSERT_TRUE(document->keep_overview(0));
    ASSERT_TRUE(until_helpers(2, [] {}));
    auto first = document->tile(0, level, 0, 0);
    ASSERT_TRUE(first) << first.error().display();
    // One request at a time until the spare is stopped.
    ASSERT_TRUE(until_helpers(1, [&] { EXPECT_TRUE(document->tile(0, level, 0, 0)); }));

    *changed = c.changed;
    for (pid_t pid : helpers()) ::kill(pid, SIGKILL);
    auto again = document->tile(0, level, 0, 0);
    if (c.changed) {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().kind, ErrorKind::SourceChanged) << again.error().display();
      EXPECT_TRUE(helpers().empty());
    } else {
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_EQ(again->pixels, first->pixels);
      EXPECT_EQ(helpers().size(), 1u);
    }
  }
}

}  // namespace pdf_read_again_test
