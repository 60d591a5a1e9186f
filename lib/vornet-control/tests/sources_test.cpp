// The path checks of `open`: absolute paths to regular files only, the file
// tested being the file returned.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "kit/temp_env.hpp"
#include "vornet-control/sources.hpp"

namespace vornet::control {
namespace {

// Covers the two steps of taking a source path. check() looks at the text alone and accepts paths
// that do not exist, while open() refuses relative paths in the same words and then returns a
// descriptor that the caller must close. Temporary files of several kinds show which ones open()
// turns down.
TEST(Sources, AbsolutePathsOnly) {
  EXPECT_TRUE(sources::check("/a/b.pdf"));
  EXPECT_TRUE(sources::check("//server/a"));
  EXPECT_EQ(sources::check("docs/plan.pdf").error(), "Use an absolute path; docs/plan.pdf is relative");
  EXPECT_EQ(sources::check("").error(), "Use an absolute path;  is relative");
  EXPECT_EQ(sources::open("plan.pdf").error(), "Use an absolute path; plan.pdf is relative");
}

TEST(Sources, OpensRegularFilesAndRefusesTheRest) {
  kit::IsolatedHome home;
  const auto dir = home.tmp();
  const auto file = dir / "plan.pdf";
  // The temporary stream closes at once, so the four bytes are in the file before it is opened.
  std::ofstream(file) << "%PDF";
  auto fd = sources::open(file.string());
  ASSERT_TRUE(fd) << fd.error();
  char buf[4];
  EXPECT_EQ(::read(*fd, buf, 4), 4);
  ::close(*fd);

  const auto link = dir / "link.pdf";
  std::filesystem::create_symlink(file, link);
  auto via_link = sources::open(link.string());
  ASSERT_TRUE(via_link);
  struct stat a {}, b {};
  ::fstat(*via_link, &a);
  ::stat(file.c_str(), &b);
  // Equal inode numbers show that the link was followed and the descriptor belongs to its target.
  EXPECT_EQ(a.st_ino, b.st_ino);
  ::close(*via_link);

  EXPECT_EQ(sources::open(dir.string()).error(), "Choose a regular local source file");
  const auto missing = dir / "missing.pdf";
  EXPECT_EQ(sources::open(missing.string()).error(), "Cannot open " + missing.string() + ": No such file or directory");
  const auto dangling = dir / "dangling.pdf";
  std::filesystem::create_symlink(missing, dangling);
  // The message names the link that was asked for, not the missing target.
  EXPECT_EQ(sources::open(dangling.string()).error(),
            "Cannot open " + dangling.string() + ": No such file or directory");
  // A named pipe without a writer is refused at once instead of waiting.
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(sources::open(fifo.string()).error(), "Choose a regular local source file");
}

}  // namespace
}  // namespace vornet::control
