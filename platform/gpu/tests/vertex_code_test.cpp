// A software driver builds a program's code for the state it is drawn with
// and keeps it in its shader cache on disk: the draws of a frame that keep
// alternating between programs, layouts and meshes make it build nothing
// more after the first frame. Each sequence runs in a process of its own
// (this program run again), so that the driver opens a fresh cache folder,
// once for one frame and once for several; the folders must hold as many
// entries.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vornet-gpu/device.hpp"
#include "kestrin_build_paths.hpp"

namespace vornet::gpu {
namespace {

constexpr const char* kSequenceVariable = "KESTRIN_GPU_TEST_SEQUENCE";

const char* kTexturedVertex = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 4) in vec4 row0;
layout(location = 5) in vec4 row1;
layout(location = 6) in vec4 row2;
out vec2 v_uv;
void main() {
  mat4 placed = transpose(mat4(row0, row1, row2, vec4(0, 0, 0, 1)));
  v_uv = uv;
  gl_Position = placed * vec4(position, 1.0);
}
)";
const char* kTexturedFragment = R"(#version 450 core
layout(binding = 0) uniform sampler2D tex;
in vec2 v_uv;
out vec4 out_colour;
void main() { out_colour = texture(tex, v_uv); }
)";
const char* kFlatVertex = R"(#version 450 core
layout(location = 0) in vec2 position;
layout(location = 2) in vec4 colour;
out vec4 v_colour;
void main() { v_colour = colour; gl_Position = vec4(position, 0.0, 1.0); }
)";
const char* kFlatFragment = R"(#version 450 core
in vec4 v_colour;
out vec4 out_colour;
void main() { out_colour = v_colour; }
)";

// What a frame draws: meshes of the textured program (position and texture
// coordinates, placed by instance rows) at these vertex and instance offsets
// in the first or second vertex buffer, each followed or not by a draw of
// the flat program, whose layout differs.
struct Mesh {
  int buffer = 0;
  std::uint32_t first_vertex = 0;
  std::uint32_t first_instance = 0;
  bool indexed = true;
  bool then_flat = false;
};

struct Sequence {
  const char* what;
  std::vector<Mesh> meshes;
};

const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> all{
      {"a model's meshes in one buffer, the interface drawn after them",
       {{0, 0, 0, true, false}, {0, 4, 1, true, true}}},
      {"the same mesh placed twice, another program between the two",
       {{0, 0, 0, true, true}, {0, 0, 1, true, false}}},
      {"meshes in two buffers, drawn one after the other",
       {{0, 0, 0, true, false}, {1, 0, 0, true, false}, {0, 4, 1, true, false}, {1, 4, 1, true, false}}},
      {"meshes drawn without indices at vertex offsets",
       {{0, 0, 0, false, false}, {0, 4, 1, false, true}, {1, 4, 0, false, false}}},
  };
  return all;
}

// A square of two triangles at each of eight vertex places (16 vertices) of
// 20 bytes: position and texture coordinates.
std::vector<std::byte> squares() {
  std::vector<float> v;
  for (int copy = 0; copy < 4; ++copy)
    for (auto [x, y] : std::array<std::array<float, 2>, 4>{{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}})
      v.insert(v.end(), {x, y, 0.5f, x + 0.5f, y + 0.5f});
  const auto bytes = std::as_bytes(std::span(v));
  return {bytes.begin(), bytes.end()};
}

// Runs `frames` frames of the sequence on a new headless device; the exit
// status: 0 drawn, 2 no device, 3 not a software device, 4 refused.
int draw_sequence(const Sequence& sequence, int frames) {
  auto made = create_headless_device();
  if (!made) return 2;
  Device& device = **made;
  if (!device.caps().software) return 3;
  auto textured = device.create_program({kTexturedVertex, kTexturedFragment, "textured"});
  auto flat = device.create_program({kFlatVertex, kFlatFragment, "flat"});
  auto target = device.create_target({64, 64, 1, true, true, "sequence"});
  const std::array<std::uint8_t, 36> texels{};  // 3 x 3
  auto texture = device.create_texture({.width = 3, .height = 3, .format = TextureFormat::Rgba8}, std::as_bytes(std::span(texels)));
  const auto vertex_bytes = squares();
  std::array<Result<BufferHandle>, 2> vertices{device.create_buffer({BufferUsage::Vertex, vertex_bytes.size(), "a"}, vertex_bytes),
                                               device.create_buffer({BufferUsage::Vertex, vertex_bytes.size(), "b"}, vertex_bytes)};
  const std::uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
  auto indices = device.create_buffer({BufferUsage::Index, sizeof quad, "indices"}, std::as_bytes(std::span(quad)));
  const float rows[2][12] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {0.5f, 0, 0, 0.2f, 0, 0.5f, 0, 0.2f, 0, 0, 1, 0}};
  auto instances = device.create_buffer({BufferUsage::Instance, sizeof rows, "rows"}, std::as_bytes(std::span(rows)));
  struct FlatVertex {
    float x, y;
    std::uint8_t rgba[4];
  };
  const FlatVertex strip[3] = {{-1, -1, {255, 0, 0, 255}}, {1, -1, {0, 255, 0, 255}}, {0, 1, {0, 0, 255, 255}}};
  auto flat_vertices = device.create_buffer({BufferUsage::Vertex, sizeof strip, "flat"}, std::as_bytes(std::span(strip)));
  if (!textured || !flat || !target || !texture || !vertices[0] || !vertices[1] || !indices || !instances || !flat_vertices)
    return 4;
  const PipelineState textured_state{.program = *textured, .cull = Cull::None};
  const PipelineState flat_state{.program = *flat, .cull = Cull::None, .blend = Blend::Premultiplied, .depth = Depth::Off,
                                 .depth_write = false};
  for (int f = 0; f < frames; ++f) {
    auto frame = device.begin_frame();
    {
      auto pass = frame.pass(*target, PassDesc{.clear_color = {0, 0, 0, 1}});
      for (const Mesh& m : sequence.meshes) {
        DrawItem item;
        item.vertices = *vertices[static_cast<std::size_t>(m.buffer)];
        item.vertex_offset = std::uint64_t{m.first_vertex} * 20;
        item.layout = {20, 2, {VertexAttribute{0, VertexFormat::Float3, 0}, VertexAttribute{1, VertexFormat::Float2, 12}}};
        item.instances = *instances;
        item.instance_offset = std::uint64_t{m.first_instance} * 48;
        item.count = 6;
        if (m.indexed) {
          item.indices = *indices;
          item.index_type = IndexType::U16;
        }
        item.textures[0] = *texture;
        pass.draw(textured_state, item);
        if (!m.then_flat) continue;
        DrawItem strip_item;
        strip_item.vertices = *flat_vertices;
        strip_item.layout = {12, 2, {VertexAttribute{0, VertexFormat::Float2, 0}, VertexAttribute{2, VertexFormat::Unorm8x4, 8}}};
        strip_item.count = 3;
        pass.draw(flat_state, strip_item);
      }
    }
    device.wait(frame.submit());
  }
  made->reset();  // closing the device writes what the driver built to its cache
  return 0;
}

// The entries a driver cache folder holds.
std::size_t cache_entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    if (it->is_regular_file() && it->path().filename() != "index") ++n;
  return n;
}

// This program run again for one sequence, with a cache folder of its own;
// its exit status.
int run_apart(std::size_t sequence, int frames, const std::filesystem::path& cache) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kSequenceVariable, (std::to_string(sequence) + ":" + std::to_string(frames)).c_str(), 1);
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
    ::unsetenv("MESA_SHADER_CACHE_DISABLE");
    ::unsetenv("MESA_GLSL_CACHE_DISABLE");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::execl(self.c_str(), self.c_str(), "--gtest_also_run_disabled_tests", "--gtest_filter=DriverCode.DISABLED_DrawSequence",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The other end of run_apart: draws the sequence named by the variable and
// ends the process with its status. Never run on its own.
TEST(DriverCode, DISABLED_DrawSequence) {
  const char* named = std::getenv(kSequenceVariable);
  if (named == nullptr) GTEST_SKIP() << "runs only as the process of one sequence";
  const std::string text(named);
  const auto colon = text.find(':');
  const std::size_t index = std::stoul(text.substr(0, colon));
  const int frames = std::stoi(text.substr(colon + 1));
  ::_exit(index < sequences().size() ? draw_sequence(sequences()[index], frames) : 5);
}

TEST(DriverCode, FramesAfterTheFirstBuildNoNewCode) {
  const auto base = std::filesystem::path(KESTRIN_BUILD_DIR) / "test-output" / "gpu" / "driver-code";
  std::filesystem::remove_all(base);
  for (std::size_t i = 0; i < sequences().size(); ++i) {
    std::array<std::size_t, 2> entries{};
    for (int run = 0; run < 2; ++run) {
      const auto folder = base / (std::to_string(i) + (run == 0 ? "-one" : "-four"));
      std::filesystem::create_directories(folder);
      const int status = run_apart(i, run == 0 ? 1 : 4, folder);
      if (status == 2) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
      if (status == 3) GTEST_SKIP() << "the device builds no code per state (not a software rasterizer)";
      ASSERT_EQ(status, 0) << sequences()[i].what;
      entries[static_cast<std::size_t>(run)] = cache_entries(folder);
    }
    if (entries[0] == 0) GTEST_SKIP() << "the driver keeps no shader cache on disk here";
    EXPECT_EQ(entries[1], entries[0]) << sequences()[i].what << ": four frames left " << entries[1]
                                      << " cache entries where one frame left " << entries[0];
  }
}

}  // namespace
}  // namespace vornet::gpu
