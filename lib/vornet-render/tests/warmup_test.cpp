// The shader warm-up on a headless device of its own: the programs it builds
// and draws, one that does not compile, and the record that spares a later
// start the second device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shaders.hpp"
#include "warmup.hpp"
#include "vornet-gpu/device.hpp"

namespace vornet::render {
namespace {

bool headless_available() { return gpu::create_headless_device().has_value(); }

// The model's vertex stage with a plain fragment stage that reads the
// material's colour and texture, as surfaces do.
WarmProgram plain_program(std::string fragment_body = "out_colour = base_colour * texture(base_texture, v_uv);") {
  WarmProgram p;
  p.name = "warm-up test";
  p.vertex = std::string(shaders::kCommon) + shaders::kModelVertex;
  p.fragment = std::string(shaders::kCommon) +
               "layout(binding = 0) uniform sampler2D base_texture;\n"
               "in vec3 v_world;\nin vec3 v_normal;\nin vec2 v_uv;\nflat in int v_mirrored;\n"
               "out vec4 out_colour;\nvoid main() { " + fragment_body + " }\n";
  p.states = {gpu::PipelineState{.program = {}, .cull = gpu::Cull::None},
              gpu::PipelineState{.program = {}, .cull = gpu::Cull::None, .blend = gpu::Blend::Alpha, .depth_write = false}};
  return p;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program drawn with the given texture sets instead of the white texture.
WarmProgram textured_program(std::vector<std::vector<WarmTexture>> textures) {
  WarmProgram p = plain_program();
  p.textures = std::move(textures);
  return p;
}

TEST(Warmup, BuildsAndDrawsEachProgramAndStopsAtOneThatDoesNotCompile) {
  if (!headless_available()) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const WarmTexture image{0, {.width = 100, .height = 100, .levels = 7, .format = gpu::TextureFormat::Rgba8Srgb,
                              .anisotropy = 8}};
  const WarmTexture volume{8, {.width = 6, .height = 5, .format = gpu::TextureFormat::R8, .repeat = false,
                               .kind = gpu::TextureKind::D3, .depth = 7}};
  // More levels than its sides have: the device refuses the texture.
  const WarmTexture refused{0, {.width = 4, .height = 4, .levels = 9}};
  const WarmTexture no_unit{gpu::kMaxTextures, {.width = 4, .height = 4}};
  const struct {
    std::vector<WarmProgram> programs;
    std::size_t drawn;
  } cases[] = {
      {{plain_program()}, 1},
      {{plain_program(), plain_program("out_colour = vec4(v_normal, 1.0);")}, 2},
      {{plain_program("out_colour = no_such_value;"), plain_program()}, 0},
      {{plain_program(), plain_program("out_colour = no_such_value;"), plain_program()}, 1},
      {{textured_program({{image}, {image, volume}}), plain_program()}, 2},
      {{plain_program(), textured_program({{image}, {refused}}), plain_program()}, 1},
      {{textured_program({{no_unit}}), plain_program()}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(warm_programs(c.programs), c.drawn) << c.programs.size() << " programs";
}

TEST(Warmup, ARecordOfTheSameKeySparesTheNextStart) {
  if (!headless_available()) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const auto folder = std::filesystem::temp_directory_path() / ("vornet-warmup-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const auto record = folder / "cache" / "shader-warm-up";

  auto first = ProgramWarmup::start({plain_program()}, record, "driver A\n");
  EXPECT_EQ(first.finish(), 1u);
  EXPECT_EQ(read_all(record), "driver A\n");
  // The same driver and programs: nothing starts.
  auto again = ProgramWarmup::start({plain_program()}, record, "driver A\n");
  EXPECT_FALSE(again.running());
  EXPECT_EQ(again.finish(), 0u);
  // Another key (a new driver, cache or program text) warms again.
  auto other = ProgramWarmup::start({plain_program()}, record, "driver B\n");
  EXPECT_EQ(other.finish(), 1u);
  EXPECT_EQ(read_all(record), "driver B\n");
  // A warm-up that did not build everything leaves the record alone.
  auto failed = ProgramWarmup::start({plain_program("out_colour = no_such_value;")}, record, "driver C\n");
  EXPECT_EQ(failed.finish(), 0u);
  EXPECT_EQ(read_all(record), "driver B\n");
  // Programs spread over several workers: each is counted once, and one
  // worker's failure leaves the record alone however the others fared.
  const std::vector<WarmProgram> five(5, plain_program());
  auto spread = ProgramWarmup::start(five, record, "driver D\n");
  EXPECT_EQ(spread.finish(), five.size());
  EXPECT_EQ(read_all(record), "driver D\n");
  std::vector<WarmProgram> one_bad = five;
  one_bad[4] = plain_program("out_colour = no_such_value;");
  auto partly = ProgramWarmup::start(one_bad, record, "driver E\n");
  EXPECT_EQ(partly.finish(), 4u);
  EXPECT_EQ(read_all(record), "driver D\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vornet::render
