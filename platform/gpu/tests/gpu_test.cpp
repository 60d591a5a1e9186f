// Pixels on the EGL surfaceless device (skipped where no GL 4.5 exists), and
// the null and fault devices for lifetimes and failure paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "vornet-gpu/device.hpp"
#include "vornet-image/png.hpp"
#include "kestrin_build_paths.hpp"

namespace vornet::gpu {
namespace {

const char* kVertex = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(std140, binding = 0) uniform Draw { vec4 colour; vec4 offset; };
out vec2 v_uv;
void main() { v_uv = uv; gl_Position = vec4(position + offset.xyz, 1.0); }
)";

const char* kFragment = R"(#version 450 core
layout(std140, binding = 0) uniform Draw { vec4 colour; vec4 offset; };
layout(binding = 0) uniform sampler2D tex;
in vec2 v_uv;
out vec4 out_colour;
void main() { out_colour = colour.a < 0.0 ? texture(tex, v_uv) : colour; }
)";

struct Uniforms {
  float colour[4];
  float offset[4];
};

std::span<const std::byte> bytes_of(const auto& v) { return std::as_bytes(std::span(v)); }

void save_png(const Image& image, const std::string& name) {
  auto png = vornet::image::encode_png(image.rgba, image.width, image.height, 4);
  ASSERT_TRUE(png.has_value());
  auto dir = std::filesystem::path(KESTRIN_BUILD_DIR) / "test-output" / "gpu";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

const std::uint8_t* pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  return image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
}

class GlTest : public ::testing::Test {
 protected:
  // One context for the suite: creating one costs seconds under the sanitizers.
  static void SetUpTestSuite() {
    auto device = create_headless_device();
    if (!device) {
      skip_ = device.error().display();
      return;
    }
    shared_ = std::move(*device).release();
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    if (shared_ == nullptr) GTEST_SKIP() << skip_;
    device_ = shared_;
    device_->set_on_error([this](const std::string& text) { errors_.push_back(text); });
  }
  void TearDown() override {
    if (device_ != nullptr) device_->set_on_error({});
    EXPECT_TRUE(errors_.empty()) << errors_.front();
  }

  Image render(TargetHandle target, const std::function<void(Pass&)>& body) {
    auto frame = device_->begin_frame();
    {
      auto pass = frame.pass(target, PassDesc{.clear_color = {0, 0, 0, 1}});
      body(pass);
    }
    auto ticket = frame.read(target);
    EXPECT_TRUE(ticket.has_value());
    std::uint64_t marker = frame.submit();
    device_->wait(marker);
    auto image = device_->take_readback(*ticket);
    EXPECT_TRUE(image.has_value());
    return image.value_or(Image{});
  }

  static inline Device* shared_ = nullptr;
  static inline std::string skip_;
  Device* device_ = nullptr;
  std::vector<std::string> errors_;
};

TEST_F(GlTest, CapsReportCompressedFamiliesByExtension) {
  const Caps& caps = device_->caps();
  EXPECT_FALSE(caps.renderer.empty());
  EXPECT_GE(caps.max_texture_2d, 4096u);
  EXPECT_GE(caps.max_samples, 4u);
  if (caps.renderer.find("llvmpipe") != std::string::npos) {
    EXPECT_TRUE(caps.bc && caps.etc2 && caps.astc);
    EXPECT_TRUE(caps.unified_memory);
  }
}

TEST_F(GlTest, MultisampledTriangleResolvesAndReadsBackTopDown) {
  auto program = device_->create_program({kVertex, kFragment, "flat"});
  ASSERT_TRUE(program.has_value()) << program.error().display();
  // A triangle covering the upper-left half of clip space: (-1,-1) (1,1) (-1,1).
  const float vertices[] = {-1, -1, 0, 0, 0, 1, 1, 0, 0, 0, -1, 1, 0, 0, 0};
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof vertices, "tri"}, bytes_of(vertices));
  ASSERT_TRUE(vb.has_value());
  auto target = device_->create_target({32, 32, 4, true, true, "msaa"});
  ASSERT_TRUE(target.has_value()) << target.error().display();
  Uniforms u{{1, 0, 0, 1}, {0, 0, 0, 0}};
  std::string_view ub(reinterpret_cast<const char*>(&u), sizeof u);
  Image image = render(*target, [&](Pass& pass) {
    DrawItem item;
    item.vertices = *vb;
    item.layout = {20, 1, {VertexAttribute{0, VertexFormat::Float3, 0}}};
    item.count = 3;
    item.uniforms = ub;
    PipelineState state;
    state.program = *program;
    state.cull = Cull::None;
    state.depth = Depth::Off;
    pass.draw(state, item);
  });
  save_png(image, "triangle.png");
  ASSERT_EQ(image.width, 32u);
  EXPECT_EQ(pixel(image, 28, 28)[0], 0);   // lower right: background
  EXPECT_EQ(pixel(image, 20, 28)[0], 0);
  EXPECT_EQ(pixel(image, 2, 2)[0], 255);   // upper left: the triangle
  EXPECT_EQ(pixel(image, 4, 20)[0], 255);
  int partial = 0;
  for (std::uint32_t i = 0; i < 32; ++i)
    if (std::uint8_t r = pixel(image, i, 31 - i)[0]; r > 0 && r < 255) ++partial;
  EXPECT_GT(partial, 10) << "the diagonal is smoothed by 4x multisampling";
  EXPECT_EQ(device_->counters().draws, 1u);
}

TEST_F(GlTest, TexturesSampleRgbaAndBlockCompressedData) {
  auto program = device_->create_program({kVertex, kFragment, "textured"});
  ASSERT_TRUE(program.has_value());
  const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1};
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof quad, "quad"}, bytes_of(quad));
  ASSERT_TRUE(vb.has_value());
  // 2x2 RGBA: green, blue / white, black in texture rows.
  const std::uint8_t rgba[] = {0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  TextureDesc checker{.width = 2, .height = 2, .format = TextureFormat::Rgba8Srgb, .repeat = false, .linear = false};
  auto t1 = device_->create_texture(checker, bytes_of(rgba));
  ASSERT_TRUE(t1.has_value());
  // One BC1 block of pure red (both end points 0xF800, every index 0).
  const std::uint8_t bc1[] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  auto t2 = device_->create_texture(TextureDesc{.width = 4, .height = 4, .format = TextureFormat::Bc1Srgb}, bytes_of(bc1));
  ASSERT_TRUE(t2.has_value()) << t2.error().display();
  auto target = device_->create_target({16, 16, 1, true, true, "plain"});
  ASSERT_TRUE(target.has_value());
  for (auto [texture, name] : {std::pair{*t1, "checker.png"}, std::pair{*t2, "bc1.png"}}) {
    Uniforms u{{0, 0, 0, -1}, {0, 0, 0, 0}};
    std::string_view ub(reinterpret_cast<const char*>(&u), sizeof u);
    Image image = render(*target, [&](Pass& pass) {
      DrawItem item;
      item.vertices = *vb;
      item.layout = {20, 2, {VertexAttribute{0, VertexFormat::Float3, 0}, VertexAttribute{1, VertexFormat::Float2, 12}}};
      item.count = 6;
      item.textures[0] = texture;
      item.uniforms = ub;
      PipelineState state;
      state.program = *program;
      state.depth = Depth::Off;
      pass.draw(state, item);
    });
    save_png(image, name);
    if (texture == *t1) {
      // uv (0,0) is at the bottom of the picture: texture row 0 shows there.
      EXPECT_EQ(pixel(image, 2, 13)[1], 255);
      EXPECT_EQ(pixel(image, 13, 13)[2], 255);
      EXPECT_EQ(pixel(image, 2, 2)[0], 255);
      EXPECT_EQ(pixel(image, 13, 2)[0], 0);
    } else {
      EXPECT_EQ(pixel(image, 8, 8)[0], 255);
      EXPECT_EQ(pixel(image, 8, 8)[1], 0);
    }
  }
}

TEST_F(GlTest, ShaderErrorsAreReadableValues) {
  auto bad = device_->create_program({kVertex, "#version 450 core\nvoid main() { undefined_call(); }\n", "broken"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorKind::Compile);
  EXPECT_NE(bad.error().detail.find("Shader program broken failed to compile (fragment stage)"), std::string::npos);
}

TEST_F(GlTest, FencesCompleteInOrderAndRunCallbacks) {
  std::vector<std::uint64_t> seen;
  std::uint64_t first = device_->submitted() + 1;
  std::uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    auto frame = device_->begin_frame();
    last = frame.submit();
    device_->on_completed(last, [&seen, last] { seen.push_back(last); });
  }
  EXPECT_EQ(last, first + 2);
  device_->wait(last);
  EXPECT_EQ(device_->completed(), last);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{first, first + 1, first + 2}));
}

TEST(NullDevice, RefusesBadInputBeforeAllocating) {
  auto device = create_null_device();
  struct Case {
    TextureDesc desc;
    std::size_t bytes;
    ErrorKind kind;
  };
  const Case cases[] = {
      {{.width = 0, .height = 4, .format = TextureFormat::Rgba8}, 0, ErrorKind::InvalidArgument},
      {{.width = 4, .height = 4, .format = TextureFormat::Rgba8}, 63, ErrorKind::InvalidArgument},
      {{.width = 4, .height = 4, .levels = 33, .format = TextureFormat::Rgba8}, 64, ErrorKind::InvalidArgument},
      {{.width = 70000, .height = 4, .format = TextureFormat::Rgba8}, 0, ErrorKind::InvalidArgument},
      {{.width = 4, .height = 4, .format = TextureFormat::Astc4x4Srgb}, 16, ErrorKind::Unsupported},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> data(c.bytes);
    auto t = device->create_texture(c.desc, data);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind, c.kind) << t.error().detail;
  }
  EXPECT_FALSE(device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 0}, {}).has_value());
  EXPECT_FALSE(device->create_buffer(BufferDesc{.usage = BufferUsage::Index, .size = std::uint64_t{1} << 33}, {}).has_value());
  EXPECT_EQ(device->counters().live_textures, 0u);
}

TEST(NullDevice, StaleHandlesFindNothing) {
  auto device = create_null_device();
  auto a = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 16}, {});
  ASSERT_TRUE(a.has_value());
  device->destroy(*a);
  auto b = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 16}, {});
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(a->v, b->v) << "a reused slot carries a new generation";
  std::byte one{1};
  EXPECT_FALSE(device->update_buffer(*a, 0, std::span(&one, 1)).has_value());
  EXPECT_TRUE(device->update_buffer(*b, 0, std::span(&one, 1)).has_value());
  device->destroy(*a);  // destroying a stale handle is harmless
  EXPECT_EQ(device->counters().live_buffers, 1u);
}

TEST(FaultDevice, EveryInjectedFailureEndsCleanly) {
  // Fail the Nth create (once, then for good) until a run has nothing to fail.
  for (bool forever : {false, true}) {
    for (std::uint64_t n = 1;; ++n) {
      auto device = create_null_device({}, FaultPlan{n, forever, 0});
      std::vector<BufferHandle> made;
      bool failed = false;
      for (int i = 0; i < 4; ++i) {
        auto b = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 64}, {});
        if (!b) {
          EXPECT_EQ(b.error().kind, ErrorKind::OutOfMemory);
          failed = true;
          continue;
        }
        made.push_back(*b);
      }
      for (auto b : made) device->destroy(b);
      EXPECT_EQ(device->counters().live_buffers, 0u);
      if (!failed) break;
    }
  }
  // Loss at the 2nd submit: reported once, later calls fail with Lost, destroy stays safe.
  auto device = create_null_device({}, FaultPlan{0, false, 2});
  int losses = 0;
  device->set_on_lost([&](LossReason, const std::string&) { ++losses; });
  auto b = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 64}, {});
  ASSERT_TRUE(b.has_value());
  device->begin_frame().submit();
  device->begin_frame().submit();
  device->begin_frame().submit();
  EXPECT_EQ(losses, 1);
  EXPECT_TRUE(device->lost());
  auto after = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 64}, {});
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, ErrorKind::Lost);
  device->destroy(*b);
  EXPECT_EQ(device->counters().live_buffers, 0u);
}

}  // namespace
}  // namespace vornet::gpu
