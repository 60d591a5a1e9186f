// A device's programs kept between starts: a device with a folder keeps each
// program it links there and a later one loads it; whatever a file holds
// (nothing, another program or driver, a damaged binary, a format the driver
// does not offer), every start draws the same picture without an error, and
// a file the device could not use is replaced by one it can. A program whose
// text changed replaces its own file, and the folder stays within its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vornet-gpu/device.hpp"
#include "vornet-gpu/kept_program.hpp"
#include "kept_files.hpp"

namespace vornet::gpu {
// The test files are compiled together: this file's helpers keep to a
// namespace of their own.
namespace kept_programs_test {
namespace {

namespace fs = std::filesystem;

using kept_program_test::inode;
using kept_program_test::read_all;
using kept_program_test::write_all;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::ranges::sort(out);
  return out;
}

const char* kVertex = R"(#version 450 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
out vec2 v_uv;
void main() { v_uv = uv; gl_Position = vec4(position, 0.0, 1.0); }
)";

std::string flat_fragment(float green) {
  return "#version 450 core\nout vec4 colour;\nvoid main() { colour = vec4(0.9, " + std::to_string(green) +
         ", 0.1, 1.0); }\n";
}

const char* kTextured = R"(#version 450 core
layout(binding = 0) uniform sampler2D tex;
in vec2 v_uv;
out vec4 colour;
void main() { colour = texture(tex, v_uv * 2.0) * vec4(1.0, 0.8, 0.6, 1.0); }
)";

// A picture that needs both programs: a textured square under a flat
// triangle, over a clear. The programs are made anew each time, as a start
// makes them.
struct Picture {
  std::string flat = flat_fragment(0.5f);
  std::string flat_label = "flat";
};

std::vector<std::uint8_t> draw(Device& device, const Picture& picture = {}) {
  auto flat = device.create_program({kVertex, picture.flat, picture.flat_label});
  auto textured = device.create_program({kVertex, kTextured, "model@tv"});
  EXPECT_TRUE(flat && textured);
  if (!flat || !textured) return {};
  // Position and texture coordinates: a square, and a triangle over its
  // lower left corner.
  const float corners[] = {-0.8f, -0.8f, 0, 0, 0.8f, -0.8f, 1, 0, 0.8f, 0.8f, 1, 1,
                           -0.8f, -0.8f, 0, 0, 0.8f, 0.8f,  1, 1, -0.8f, 0.8f, 0, 1};
  const float triangle[] = {-1.0f, -1.0f, 0, 0, 0.2f, -1.0f, 0, 0, -1.0f, 0.4f, 0, 0};
  const std::uint8_t checker[] = {250, 10, 10, 255, 10, 250, 10, 255, 10, 10, 250, 255, 240, 240, 40, 255};
  auto square = device.create_buffer({BufferUsage::Vertex, sizeof corners, "square"}, std::as_bytes(std::span(corners)));
  auto over = device.create_buffer({BufferUsage::Vertex, sizeof triangle, "triangle"}, std::as_bytes(std::span(triangle)));
  auto texture = device.create_texture({.width = 2, .height = 2, .format = TextureFormat::Rgba8, .repeat = true, .linear = false},
                                       std::as_bytes(std::span(checker)));
  auto target = device.create_target({24, 24, 1, true, false, "picture"});
  EXPECT_TRUE(square && over && texture && target);
  std::vector<std::uint8_t> pixels;
  if (square && over && texture && target) {
    auto frame = device.begin_frame();
    {
      auto pass = frame.pass(*target, PassDesc{.clear_color = {0, 0, 0.3f, 1}});
      DrawItem item;
      item.vertices = *square;
      item.layout = {16, 2, {VertexAttribute{0, VertexFormat::Float2, 0}, VertexAttribute{1, VertexFormat::Float2, 8}}};
      item.count = 6;
      item.textures[0] = *texture;
      PipelineState state;
      state.program = *textured;
      state.cull = Cull::None;
      state.depth = Depth::Off;
      pass.draw(state, item);
      state.program = *flat;
      item.vertices = *over;
      item.count = 3;
      pass.draw(state, item);
    }
    auto ticket = frame.read(*target);
    device.wait(frame.submit());
    if (ticket)
      if (auto image = device.take_readback(*ticket)) pixels = std::move(image->rgba);
  }
  if (target) device.destroy(*target);
  if (texture) device.destroy(*texture);
  if (square) device.destroy(*square);
  if (over) device.destroy(*over);
  device.destroy(*flat);
  device.destroy(*textured);
  EXPECT_FALSE(pixels.empty());
  return pixels;
}

class KeptPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_headless_device();
    if (!made) GTEST_SKIP() << "no EGL surfaceless GL: " << made.error().display();
    device_ = std::move(*made);
    device_->set_on_error([this](const std::string& text) { errors_.push_back(text); });
    char folder[] = "/tmp/kept-programs-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
    folder_ = root_ / "cache" / "programs";
    if (!kept_program::available()) GTEST_SKIP() << "the driver hands out no program binaries";
  }
  void TearDown() override {
    if (device_) {
      device_->set_on_error({});
      EXPECT_TRUE(errors_.empty()) << errors_.front();
    }
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // One start: the device keeps its programs in `folder` (none: compiles).
  std::vector<std::uint8_t> start(const std::optional<fs::path>& folder, const Picture& picture = {}) {
    device_->keep_programs(folder);
    return draw(*device_, picture);
  }

  std::unique_ptr<Device> device_;
  std::vector<std::string> errors_;
  fs::path root_, folder_;
};

}  // namespace

TEST_F(KeptPrograms, EveryStartDrawsTheSamePictureAndAnUnusableFileIsReplaced) {
  const auto reference = start(std::nullopt);
  ASSERT_FALSE(reference.empty());
  EXPECT_FALSE(fs::exists(root_ / "cache")) << "nothing is kept without a folder";

  // The first start with a folder compiles and keeps each program (the
  // folder is made); the next loads them and leaves the files as they are.
  EXPECT_EQ(start(folder_), reference);
  const auto files = names_in(folder_);
  ASSERT_EQ(files.size(), 2u) << "one file for each program";
  const fs::path flat = kept_program::file_in(folder_, "flat"), textured = kept_program::file_in(folder_, "model@tv");
  ASSERT_TRUE(fs::exists(flat) && fs::exists(textured));
  const std::string kept = read_all(textured);
  ASSERT_GT(kept.size(), 24u);
  const ino_t flat_inode = inode(flat), textured_inode = inode(textured);
  EXPECT_EQ(start(folder_), reference);
  EXPECT_EQ(inode(flat), flat_inode) << "a usable kept program is not written again";
  EXPECT_EQ(inode(textured), textured_inode);
  EXPECT_EQ(read_all(textured), kept);

  // Files the device cannot use: each start still draws the same picture,
  // raises no error, and leaves the program it compiled in their place.
  auto unusable = kept_program_test::unusable_files();
  unusable.push_back({"another program's file", [&flat](std::string) { return read_all(flat); }});
  for (const auto& c : unusable) {
    write_all(textured, c.make(kept));
    const ino_t broken = inode(textured);
    EXPECT_EQ(start(folder_), reference) << c.what;
    EXPECT_TRUE(errors_.empty()) << c.what << ": " << (errors_.empty() ? "" : errors_.front());
    errors_.clear();
    const ino_t replaced = inode(textured);
    EXPECT_NE(replaced, broken) << c.what << ": the file is replaced";
    EXPECT_EQ(start(folder_), reference) << c.what;
    EXPECT_EQ(inode(textured), replaced) << c.what << ": by a program the next start loads";
    EXPECT_EQ(names_in(folder_), files) << c.what << ": nothing is left beside the kept programs";
  }
}

// A program's text changes (an update of the viewer): its file is replaced,
// not joined by another. Names made at run time may be many: the folder
// keeps the ones used last and stays within its bound.
TEST_F(KeptPrograms, AChangedProgramReplacesItsFileAndTheFolderStaysBounded) {
  Picture changed;
  changed.flat = flat_fragment(0.25f);
  const auto reference = start(std::nullopt), changed_reference = start(std::nullopt, changed);
  ASSERT_NE(reference, changed_reference);
  EXPECT_EQ(start(folder_), reference);
  const auto files = names_in(folder_);
  EXPECT_EQ(start(folder_, changed), changed_reference);
  EXPECT_EQ(names_in(folder_), files);
  const ino_t kept = inode(kept_program::file_in(folder_, "flat"));
  EXPECT_EQ(start(folder_, changed), changed_reference);
  EXPECT_EQ(inode(kept_program::file_in(folder_, "flat")), kept) << "the changed program is loaded";

  // Many names, each made once; the shared textured program is used by
  // every start, so it is among the files kept to the end.
  const std::size_t made = kept_program::kFolderLimit + 3;
  // A second name holds the file's inode, so that a file dropped and
  // written again cannot come back under the same number.
  fs::create_hard_link(kept_program::file_in(folder_, "model@tv"), root_ / "held");
  const ino_t in_use = inode(root_ / "held");
  for (std::size_t i = 0; i < made; ++i) {
    Picture named;
    named.flat_label = "variant " + std::to_string(i);
    EXPECT_EQ(start(folder_, named), reference) << named.flat_label;
  }
  const auto left = names_in(folder_);
  EXPECT_EQ(left.size(), kept_program::kFolderLimit);
  EXPECT_EQ(inode(kept_program::file_in(folder_, "model@tv")), in_use) << "the program in use stays all along";
  EXPECT_TRUE(fs::exists(kept_program::file_in(folder_, "variant " + std::to_string(made - 1)))) << "the newest stays";
  EXPECT_FALSE(fs::exists(kept_program::file_in(folder_, "variant 0"))) << "the one used longest ago goes";
}

// Two devices (two starts, or the window's and a worker's) keeping the same
// programs at once leave files that a later start loads, and nothing beside.
TEST_F(KeptPrograms, StartsAtOnceLeaveUsableFiles) {
  const auto reference = start(std::nullopt);
  // Each device ends its display when it goes: no device outlives another
  // one's end on this display, so each start below has its own and the
  // later start comes after them.
  device_.reset();
  std::barrier together(2);
  std::vector<std::uint8_t> pictures[2];
  std::vector<std::thread> starts;
  for (auto& picture : pictures)
    starts.emplace_back([&] {
      auto device = create_headless_device();
      together.arrive_and_wait();
      if (device) {
        (*device)->keep_programs(folder_);
        picture = draw(**device);
      }
      together.arrive_and_wait();
    });
  for (auto& t : starts) t.join();
  for (const auto& picture : pictures) EXPECT_EQ(picture, reference);
  const auto files = names_in(folder_);
  ASSERT_EQ(files.size(), 2u) << "one file for each program, nothing beside";
  const ino_t textured = inode(kept_program::file_in(folder_, "model@tv"));
  auto later = create_headless_device();
  ASSERT_TRUE(later) << later.error().display();
  device_ = std::move(*later);
  device_->set_on_error([this](const std::string& text) { errors_.push_back(text); });
  EXPECT_EQ(start(folder_), reference);
  EXPECT_EQ(inode(kept_program::file_in(folder_, "model@tv")), textured) << "the file kept at once is loaded";
}

// A folder that cannot be made costs the files, not the device.
TEST_F(KeptPrograms, AFolderThatCannotBeWrittenLeavesTheDeviceDrawing) {
  const auto reference = start(std::nullopt);
  write_all(root_ / "cache", "a file where the folder would be");
  EXPECT_EQ(start(folder_), reference);
  EXPECT_EQ(start(folder_), reference);
  EXPECT_FALSE(fs::exists(folder_));
}

}  // namespace kept_programs_test
}  // namespace vornet::gpu
