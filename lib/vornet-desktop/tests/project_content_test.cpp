#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kit/temp_env.hpp"
#include "test_util.hpp"
#include "vornet-desktop/project_content.hpp"
#include "vornet-content/session.hpp"

namespace vornet::desktop {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

TEST(ProjectContent, UnopenablePathsNameTheFile) {
  kit::IsolatedHome home;
  fs::create_directory(home.root() / "folder.skp");
  ASSERT_EQ(::mkfifo((home.root() / "pipe.pdf").c_str(), 0600), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"folder.skp", "source.unavailable: folder.skp: Choose a regular local file"},
      {"pipe.pdf", "source.unavailable: pipe.pdf: Choose a regular local file"},
      {"missing.bimx", "source.unavailable: missing.bimx: No such file or directory"},
  };
  for (const auto& [name, text] : cases) {
    auto session = file_source::open_content(home.root() / name);
    ASSERT_FALSE(session) << name;
    EXPECT_EQ(session.error().text(), text);
  }
  // Content that no reader recognises fails with the converted content error and no subject.
  write_text(home.root() / "noise.bimx", std::string(4096, 'z'));
  auto noise = file_source::open_content(home.root() / "noise.bimx");
  ASSERT_FALSE(noise);
  EXPECT_EQ(noise.error().code().substr(0, 8), "content.");
  EXPECT_FALSE(noise.error().subject());
}

TEST(ProjectContent, SessionNoticesItsFileChanging) {
  const auto samples = kit::samples_dir();
  if (!samples || !fs::exists(*samples / "skp/Cube.skp")) GTEST_SKIP() << "sample files are not available";
  kit::IsolatedHome home;
  const fs::path copy = home.root() / "Cube.skp";
  fs::copy_file(*samples / "skp/Cube.skp", copy);
  auto session = file_source::open_content(copy);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_TRUE(session->validate());
  fs::resize_file(copy, fs::file_size(copy) + 1);
  auto changed = session->validate();
  ASSERT_FALSE(changed);
  EXPECT_EQ(app::Failure::from(changed.error()).code(), "source.changed");
}

}  // namespace
}  // namespace vornet::desktop
