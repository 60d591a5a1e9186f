// The interface renderer's program kept between starts: a renderer on a
// device that keeps its programs in a folder keeps its linked program there
// and the next one loads it; whatever
// the file holds (nothing, a stale or foreign program, a damaged one), every
// renderer draws the same picture, and a file it could not use is replaced
// by one it can.
#include <gui/harness.hpp>
#include <gui/renderer.hpp>
#include <gui/texture_registry.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "vornet-gpu/device.hpp"
#include "vornet-gpu/kept_program.hpp"
#include "../../../gpu/tests/kept_files.hpp"

using namespace gui;

namespace {

namespace fs = std::filesystem;

using kept_program_test::inode;
using kept_program_test::read_all;
using kept_program_test::write_all;

class KeptProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = vornet::gpu::create_headless_device();
    if (!made) GTEST_SKIP() << "no EGL surfaceless GL: " << made.error().display();
    device_ = std::move(*made);
    char folder[] = "/tmp/kept-program-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    file_ = vornet::gpu::kept_program::file_in(folder_ / "cache", "interface");
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  // A picture that needs the whole program: a textured image (texture
  // coordinates and their scale), a coloured rectangle and text over a clear.
  std::vector<std::uint8_t> draw(const std::optional<fs::path>& kept) {
    device_->keep_programs(kept ? std::optional(kept->parent_path()) : std::nullopt);
    auto renderer = GlRenderer::create_on(*device_, 64, 32, false);
    EXPECT_TRUE(renderer) << (renderer ? "" : renderer.error());
    if (!renderer) return {};
    auto registry = std::make_shared<TextureRegistry>();
    (*renderer)->set_registry(registry);
    (*renderer)->set_clear_color(Color32::rgb(0, 0, 255));
    std::vector<std::uint8_t> checker = {250, 10, 10, 255, 10, 250, 10, 255, 10, 10, 250, 255, 240, 240, 40, 255};
    auto image = registry->add_image("checker", 2, 2, checker, TextureFilter::Nearest);
    EXPECT_TRUE(image);
    Context ctx(shared_fonts());
    RawInput input;
    input.screen_rect = {{0, 0}, {64, 32}};
    (*renderer)->render(ctx.run(input, [&](Context& c) {
      Painter p(&c, LayerId{Order::Background, Id::from("kept")}, {{0, 0}, {64, 32}});
      if (image) p.add(ImageShape{{{0, 0}, {16, 16}}, *image});
      p.rect_filled({{0, 18}, {14, 30}}, Rounding::same(3), Color32::rgb(200, 120, 30));
      p.text({18, 2}, Align2::LeftTop, "Kw", FontId{20}, Color32::white());
    }));
    return (*renderer)->read_pixels();
  }

  decltype(vornet::gpu::create_headless_device())::value_type device_;
  fs::path folder_, file_;
};

}  // namespace

TEST_F(KeptProgram, EveryStartDrawsTheSamePictureAndAnUnusableFileIsReplaced) {
  const auto reference = draw(std::nullopt);
  ASSERT_FALSE(reference.empty());
  EXPECT_FALSE(fs::exists(file_)) << "no file is written without one named";

  // The first start with a file compiles and keeps its program (the folder is made).
  EXPECT_EQ(draw(file_), reference);
  ASSERT_TRUE(fs::exists(file_));
  const std::string kept = read_all(file_);
  ASSERT_GT(kept.size(), 24u);

  // The next start loads it: the same picture, and the file is left as it is.
  const ino_t before = inode(file_);
  EXPECT_EQ(draw(file_), reference);
  EXPECT_EQ(inode(file_), before) << "a usable kept program is not written again";
  EXPECT_EQ(read_all(file_), kept);

  // Files the renderer cannot use: each start still draws the same picture,
  // and leaves the program it compiled in their place.
  for (const auto& c : kept_program_test::unusable_files()) {
    write_all(file_, c.make(kept));
    const ino_t broken = inode(file_);
    EXPECT_EQ(draw(file_), reference) << c.what;
    const ino_t replaced = inode(file_);
    EXPECT_NE(replaced, broken) << c.what << ": the file is replaced";
    EXPECT_EQ(draw(file_), reference) << c.what;
    EXPECT_EQ(inode(file_), replaced) << c.what << ": by a program the next start loads";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file_.parent_path())) ++files;
    EXPECT_EQ(files, 1u) << c.what << ": nothing is left beside the kept program";
  }
}

// A folder that cannot be made costs the file, not the renderer.
TEST_F(KeptProgram, AFileThatCannotBeWrittenLeavesTheRendererDrawing) {
  const auto reference = draw(std::nullopt);
  write_all(folder_ / "cache", "a file where the folder would be");
  EXPECT_EQ(draw(file_), reference);
  EXPECT_FALSE(fs::exists(file_));
}
