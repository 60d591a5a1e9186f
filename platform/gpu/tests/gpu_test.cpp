// Pixels on the EGL surfaceless device (skipped where no GL 4.5 exists), and
// the null and fault devices for lifetimes and failure paths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <epoxy/egl.h>
#include <numeric>
#include <thread>

#include "vornet-gpu/device.hpp"
#include "vornet-image/png.hpp"
#include "kestrin_build_paths.hpp"

namespace vornet::gpu {
namespace {

// Positions are taken as clip-space coordinates already: `offset` is added and w is 1, so no
// projection applies and z reaches the depth test as given, plus offset.z. The attribute locations
// have to match the `VertexAttribute` lists the tests build, and the block at binding 0 has to
// match `Uniforms`.
const char* kVertex = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(std140, binding = 0) uniform Draw { vec4 colour; vec4 offset; };
out vec2 v_uv;
void main() { v_uv = uv; gl_Position = vec4(position + offset.xyz, 1.0); }
)";

// One program serves both flat and textured draws. The sign of colour.a picks the branch: a draw
// with {0, 0, 0, -1} shows the texture at `v_uv`, and one with alpha 0 or more writes `colour`
// itself. Alpha is therefore a switch here, and a flat draw cannot use a negative one.
const char* kFragment = R"(#version 450 core
layout(std140, binding = 0) uniform Draw { vec4 colour; vec4 offset; };
layout(binding = 0) uniform sampler2D tex;
in vec2 v_uv;
out vec4 out_colour;
void main() { out_colour = colour.a < 0.0 ? texture(tex, v_uv) : colour; }
)";

// The bytes of this struct are handed over raw as the shaders' std140 `Draw` block. Two groups of
// four floats give 32 bytes, with `colour` at 0 and `offset` at 16, exactly where std140 puts two
// vec4s. A member that is not a multiple of four floats would need padding by hand.
struct Uniforms {
  float colour[4];
  float offset[4];
};

// Gives a view, not a copy, so the argument must live until the call that takes the bytes returns.
// It accepts whatever std::span can deduce from, such as C arrays, std::array and std::vector, and
// the length comes from the type or the container: a float[15] gives 60 bytes.
std::span<const std::byte> bytes_of(const auto& v) { return std::as_bytes(std::span(v)); }

// The ASSERT inside ends just this helper, not the test that called it; the failure is still
// recorded against that test. Pictures go under the build directory for a person to look at, and
// no test reads them back.
void save_png(const Image& image, const std::string& name) {
  auto png = vornet::image::encode_png(image.rgba, image.width, image.height, 4);
  ASSERT_TRUE(png.has_value());
  auto dir = std::filesystem::path(KESTRIN_BUILD_DIR) / "test-output" / "gpu";
  // Creating directories that exist already is no error, so each test can call this without
  // knowing which one ran first.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Rows are stored top first, four bytes to a pixel, so (28, 28) in a picture 32 wide starts at
// byte (28 * 32 + 28) * 4 = 3696. The multiplication is done in size_t to keep it from wrapping at
// 32 bits. Nothing is checked against the size, and the pointer lasts only as long as the image's
// storage.
const std::uint8_t* pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  return image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
}

// A draw of `count` position-only vertices whose uniforms are `u` (which must
// outlive the draw).
DrawItem positions_item(BufferHandle vertices, std::uint32_t count, const Uniforms& u) {
  DrawItem item;
  item.vertices = vertices;
  // The stride of 20 bytes is five floats: three of position and two of uv. Only the position is
  // declared as an attribute, so the uv bytes are stepped over and the same vertex arrays work for
  // flat and textured draws.
  item.layout = {20, 1, {VertexAttribute{0, VertexFormat::Float3, 0}}};
  item.count = count;
  // The length is given explicitly because the floats contain zero bytes, at which a plain C
  // string conversion would stop.
  item.uniforms = std::string_view(reinterpret_cast<const char*>(&u), sizeof u);
  return item;
}

// Tests on a real GL device share one context through this fixture. The suite creates it once,
// each test borrows it through `device_`, and messages sent to the error callback during a test
// make that test fail in TearDown. A test that provokes such a message on purpose must check
// `errors_` and clear it before it ends. Counts and names left by earlier tests may still be on
// the device, so tests compare against a starting value or a lower bound where that matters.
class GlTest : public ::testing::Test {
 protected:
  // One context for the suite: creating one costs seconds under the sanitizers.
  static void SetUpTestSuite() {
    auto device = create_headless_device();
    if (!device) {
      // A machine without a usable GL is no failure: the reason is kept here, `shared_` stays
      // null, and SetUp skips each test with this text.
      skip_ = device.error().display();
      return;
    }
    // Ownership leaves the smart pointer and passes to the static raw pointer, which is why
    // TearDownTestSuite deletes it by hand.
    shared_ = std::move(*device).release();
  }
  static void TearDownTestSuite() {
    // Deleting null is a no-op in C++, so this also holds when no device could be made. Setting
    // the pointer back to null keeps it from dangling if the suite is set up again.
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    if (shared_ == nullptr) GTEST_SKIP() << skip_;
    device_ = shared_;
    // The callback captures this fixture object, and googletest makes a new one for each test
    // while the device lives on. TearDown has to take the callback off again, or a later message
    // would write into a destroyed vector.
    device_->set_on_error([this](const std::string& text) { errors_.push_back(text); });
  }
  void TearDown() override {
    // googletest runs TearDown even when SetUp skipped, and `device_` is still null then, hence
    // the test for it.
    if (device_ != nullptr) device_->set_on_error({});
    // The streamed part is evaluated only when the expectation fails, that is when the vector has
    // an element, so `front()` is not called on an empty one.
    EXPECT_TRUE(errors_.empty()) << errors_.front();
  }

  // Draws one frame from start to finish: clear to opaque black, let `body` record its draws, ask
  // for the picture, submit, wait, fetch. `body` runs before this returns, so it may capture the
  // caller's locals by reference. On a failed read-back the test is marked failed and an empty
  // image comes back, which is why callers check the width or size before they index pixels.
  Image render(TargetHandle target, const std::function<void(Pass&)>& body) {
    auto frame = device_->begin_frame();
    {
      // The inner scope ends the pass before the read is recorded; the read belongs to the frame,
      // after the pass and before the submit.
      auto pass = frame.pass(target, PassDesc{.clear_color = {0, 0, 0, 1}});
      body(pass);
    }
    auto ticket = frame.read(target);
    EXPECT_TRUE(ticket.has_value());
    // The ticket names the picture and the marker names the submission. Waiting on the marker
    // comes first, so that the read-back the ticket stands for is finished when it is taken.
    std::uint64_t marker = frame.submit();
    device_->wait(marker);
    auto image = device_->take_readback(*ticket);
    EXPECT_TRUE(image.has_value());
    return image.value_or(Image{});
  }

  // Owned by the suite and null until a device is made. The tests reach it through `device_`, a
  // borrowed copy that stays null in a test that is skipped.
  static inline Device* shared_ = nullptr;
  static inline std::string skip_;
  Device* device_ = nullptr;
  // Starts empty in each test, because each test gets a fixture object of its own.
  std::vector<std::string> errors_;
};

TEST_F(GlTest, CapsReportCompressedFamiliesByExtension) {
  const Caps& caps = device_->caps();
  EXPECT_FALSE(caps.renderer.empty());
  EXPECT_GE(caps.max_texture_2d, 4096u);
  EXPECT_GE(caps.max_samples, 4u);
  // What a hardware driver offers varies from machine to machine, so exact answers are asked only
  // of llvmpipe, Mesa's software rasterizer. Other renderers are held to the minimum sizes above.
  if (caps.renderer.find("llvmpipe") != std::string::npos) {
    EXPECT_TRUE(caps.bc && caps.etc2 && caps.astc);
    EXPECT_TRUE(caps.unified_memory);
  }
}

TEST_F(GlTest, MultisampledTriangleResolvesAndReadsBackTopDown) {
  // The edge from (-1,-1) to (1,1) is the line y = x in clip space. Pixels are read top row first,
  // so column 28, row 28 lies at about (0.78, -0.78), below the line and outside the triangle,
  // while column 2, row 2 lies at about (-0.84, 0.84), inside it.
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
  // Pixel (i, 31 - i) has its centre exactly on y = x, so the edge runs through each of the 32
  // pixels visited. With four samples some fall on either side and the resolved red lies strictly
  // between 0 and 255; with one sample it could only be 0 or 255. Asking for more than 10 leaves
  // room for where a driver puts its samples.
  int partial = 0;
  for (std::uint32_t i = 0; i < 32; ++i)
    if (std::uint8_t r = pixel(image, i, 31 - i)[0]; r > 0 && r < 255) ++partial;
  EXPECT_GT(partial, 10) << "the diagonal is smoothed by 4x multisampling";
  EXPECT_EQ(device_->counters().draws, 1u);
}

TEST_F(GlTest, TexturesSampleRgbaAndBlockCompressedData) {
  auto program = device_->create_program({kVertex, kFragment, "textured"});
  ASSERT_TRUE(program.has_value());
  // Six vertices of x, y, z, u, v: two triangles covering clip space, with uv running from (0, 0)
  // at the bottom left to (1, 1) at the top right.
  const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1};
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof quad, "quad"}, bytes_of(quad));
  ASSERT_TRUE(vb.has_value());
  // 2x2 RGBA: green, blue / white, black in texture rows.
  const std::uint8_t rgba[] = {0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  // Nearest filtering keeps the four texels as flat quarters with hard borders, so a pixel inside
  // a quarter shows one texel unmixed. The colours use only 0 and 255, which sRGB decoding and
  // encoding leave unchanged, so exact comparison is possible in an sRGB format.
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
    // Alpha -1 sends the fragment shader down its texture branch; the other three values are not
    // used then.
    Uniforms u{{0, 0, 0, -1}, {0, 0, 0, 0}};
    std::string_view ub(reinterpret_cast<const char*>(&u), sizeof u);
    Image image = render(*target, [&](Pass& pass) {
      DrawItem item;
      item.vertices = *vb;
      // The uv attribute begins 12 bytes into the vertex, after the three position floats, and has
      // location 1 as in `kVertex`.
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
      // Row 13 from the top of 16 has v = (16 - 13.5) / 16, about 0.16, which is texture row 0,
      // and column 13 has u of about 0.84, the second texel: blue. Row 2 has v of about 0.84 and
      // so shows texture row 1, white and then black.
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
  // The fragment stage calls a function that is not declared, while the vertex stage is good, so
  // the message must name the right stage as well as the program's label. Since TearDown wants
  // `errors_` empty, the failure must also come back through the return value alone and not
  // through the error callback.
  auto bad = device_->create_program({kVertex, "#version 450 core\nvoid main() { undefined_call(); }\n", "broken"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorKind::Compile);
  EXPECT_NE(bad.error().detail.find("Shader program broken failed to compile (fragment stage)"), std::string::npos);
}

TEST_F(GlTest, FencesCompleteInOrderAndRunCallbacks) {
  std::vector<std::uint64_t> seen;
  // The device is shared and may have submitted frames for earlier tests, so the expected markers
  // are counted from where it stands now. Three submissions must then give `first`, first + 1 and
  // first + 2.
  std::uint64_t first = device_->submitted() + 1;
  std::uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    auto frame = device_->begin_frame();
    last = frame.submit();
    // `last` is captured by value because the loop overwrites it; captured by reference, the three
    // callbacks would all push the final marker. `seen` is captured by reference and must outlive
    // the wait below, by whose return the callbacks are expected to have run.
    device_->on_completed(last, [&seen, last] { seen.push_back(last); });
  }
  EXPECT_EQ(last, first + 2);
  device_->wait(last);
  EXPECT_EQ(device_->completed(), last);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{first, first + 1, first + 2}));
}

// Decodes a 16-bit float with a sign bit, 5 exponent bits and 10 mantissa bits. Normal values have
// a hidden leading 1 (1024), and the scale takes off the bias of 15 and the 10 mantissa bits,
// hence 25. For 4.5 the exponent is 17 and the mantissa 128: 1152 x 2^-8 = 4.5. Exponent 0 means
// zero or a subnormal, counted in steps of 2^-24. It is for finite values: exponent 31 gets no
// branch of its own.
float half_to_float(std::uint16_t h) {
  std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                  : std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  return sign != 0 ? -magnitude : magnitude;
}

// Three passes of a full-screen triangle into two float attachments at once:
// additive blending sums them exactly, the second attachment keeps its own
// format, and the depth is readable as a texture.
TEST_F(GlTest, FloatMultipleTargetsSumAdditively) {
  // The first output carries the sign of the facing, so a winding read the wrong way round would
  // sum to -4.5 instead of 4.5. The second output goes to an attachment of another format.
  const char* fragment = R"(#version 450 core
layout(std140, binding = 0) uniform Draw { vec4 colour; vec4 offset; };
layout(location = 0) out vec4 out_count;
layout(location = 1) out float out_other;
void main() { out_count = vec4(gl_FrontFacing ? colour.x : -colour.x, 0.25, 0, 0); out_other = colour.y; }
)";
  auto program = device_->create_program({kVertex, fragment, "count"});
  ASSERT_TRUE(program.has_value()) << program.error().display();
  // One triangle reaching out to 3 covers the whole clip square once. Two triangles would share a
  // diagonal; with one, each pixel is plainly hit once per draw, which the sums below rely on.
  const float big[] = {-1, -1, 0.5f, 0, 0, 3, -1, 0.5f, 0, 0, -1, 3, 0.5f, 0, 0};  // counter-clockwise: front
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof big, "big"}, bytes_of(big));
  ASSERT_TRUE(vb.has_value());
  TargetDesc desc{8, 8, 1, true, true, "float mrt", TextureFormat::Rgba16F, {TextureFormat::R32F}, true};
  auto target = device_->create_target(desc);
  ASSERT_TRUE(target.has_value()) << target.error().display();
  auto frame = device_->begin_frame();
  {
    auto pass = frame.pass(*target, PassDesc{.clear_color = {0, 0, 0, 0}});
    for (int i = 0; i < 3; ++i) {
      Uniforms u{{1.5f, 2.0f, 0, 1}, {0, 0, 0, 0}};
      const DrawItem item = positions_item(*vb, 3, u);
      // The three draws lie at the same depth, so a strict comparison would reject the second and
      // third. `Always` lets each add its colour, while the depth written is still there to be
      // read back.
      pass.draw({.program = *program, .cull = Cull::None, .blend = Blend::Additive, .depth = Depth::Always}, item);
    }
  }
  device_->wait(frame.submit());
  auto count = device_->read_texture(device_->target_color(*target, 0), 0);
  ASSERT_TRUE(count.has_value()) << count.error().display();
  // An Rgba16F texel is 8 bytes, so an 8 x 8 picture is 512 bytes. The texel looked at is (3, 3),
  // number 27, at byte 216.
  ASSERT_EQ(count->size(), 8u * 8 * 8);
  std::uint16_t texel[4];
  std::memcpy(texel, count->data() + (3 * 8 + 3) * 8, 8);
  // Three draws of 1.5 make 4.5 and three of 0.25 make 0.75. These values are exact in half
  // precision, so no tolerance is needed.
  EXPECT_EQ(half_to_float(texel[0]), 4.5f);
  EXPECT_EQ(half_to_float(texel[1]), 0.75f);
  auto other = device_->read_texture(device_->target_color(*target, 1), 0);
  ASSERT_TRUE(other.has_value());
  float value = 0;
  // R32F has 4 bytes per texel, and texel 9 is (1, 1). Three draws of 2.0 make 6.0 there.
  std::memcpy(&value, other->data() + 4 * 9, 4);
  EXPECT_EQ(value, 6.0f);
  // The target has two colour attachments, numbers 0 and 1; asking for number 2 gives a handle
  // that tests false.
  EXPECT_FALSE(device_->target_color(*target, 2));
  auto depth = device_->read_texture(device_->target_depth(*target), 0);
  ASSERT_TRUE(depth.has_value()) << depth.error().display();
  std::memcpy(&value, depth->data(), 4);
  // The written z comes back unchanged. Under OpenGL's default range of -1 to 1 the same vertex
  // would be stored as (0.5 + 1) / 2 = 0.75.
  EXPECT_FLOAT_EQ(value, 0.5f) << "z 0.5 with depth range 0..1";
}

// The ring checks draw a grid of kSide x kSide cells: one cell in the
// bottom-left corner, moved by each draw's offset.
constexpr std::uint32_t kSide = 96;
// Clip space is 2 wide and the targets of these checks are `kSide` pixels wide, so one cell is
// exactly one pixel. Each draw thus owns one pixel, and a wrong pixel points at the draw that went
// wrong.
constexpr float kCell = 2.0f / kSide;
constexpr float kCellVertices[] = {-1, -1, 0, 0, 0, -1 + kCell, -1, 0, 0, 0, -1 + kCell, -1 + kCell, 0, 0, 0,
                                   -1, -1, 0, 0, 0, -1 + kCell, -1 + kCell, 0, 0, 0, -1, -1 + kCell, 0, 0, 0};

// One frame of thousands of draws, each with uniforms of its own, outgrows the
// device's first uniform ring; a later, smaller frame wraps around the grown
// one. Every draw must still read its own uniforms.
TEST_F(GlTest, EveryDrawReadsItsOwnUniformsWhenAFrameOutgrowsTheRing) {
  auto program = device_->create_program({kVertex, kFragment, "cells"});
  ASSERT_TRUE(program.has_value());
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof kCellVertices, "cell"}, bytes_of(kCellVertices));
  ASSERT_TRUE(vb.has_value());
  auto target = device_->create_target({kSide, kSide, 1, true, true, "cells", TextureFormat::Rgba8});
  ASSERT_TRUE(target.has_value());
  // The first turn makes 96 x 96 = 9216 draws, whose 32-byte blocks come to 294,912 bytes before
  // any alignment. The second makes 96 x 12 = 1152 on the same device, after that growth.
  for (std::uint32_t rows : {kSide, kSide / 8}) {
    // Sized once, before the pass: the draw items hold pointers into this vector, so letting it
    // grow while draws are recorded could leave earlier items pointing at freed memory.
    std::vector<Uniforms> all(std::size_t{kSide} * rows);
    Image image = render(*target, [&](Pass& pass) {
      for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
          Uniforms& u = all[std::size_t{y} * kSide + x];
          // Red and green spell out the cell's own column and row: x / 255 is stored in an Rgba8
          // target as the byte x, and x stays below 96. Blue tells the two turns apart, 255
          // against 64, so a draw that picks up a block left from the larger frame shows even
          // where its column and row happen to match.
          u = {{x / 255.0f, y / 255.0f, rows == kSide ? 1.0f : 64 / 255.0f, 1}, {x * kCell, y * kCell, 0, 0}};
          const DrawItem item = positions_item(*vb, 6, u);
          pass.draw(PipelineState{.program = *program, .cull = Cull::None, .depth = Depth::Off}, item);
        }
    });
    ASSERT_EQ(image.width, kSide);
    int wrong = 0;
    for (std::uint32_t y = 0; y < rows; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        // Read-back rows are top first; the cell of row y is y rows from the bottom.
        const std::uint8_t* p = pixel(image, x, kSide - 1 - y);
        // Mismatches are counted rather than reported one by one, since one fault in the ring
        // could otherwise print thousands of failures.
        if (p[0] != x || p[1] != y || p[2] != (rows == kSide ? 255 : 64)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << rows << " rows of " << kSide << " draws";
  }
}

// The ring grows while a pass with uniforms of its own is drawn: the draws
// after the growth still read the pass's block, not an unbound one. A device
// of its own, so the ring starts at its first size whatever ran before.
TEST(GlRing, APassKeepsItsUniformsWhenItsDrawsOutgrowTheRing) {
  // `made` owns the device and `device_` only borrows it. This is a plain TEST, so nothing of
  // GlTest's setup applies: the skip, the error callback and its removal are done by hand here.
  auto made = create_headless_device();
  if (!made) GTEST_SKIP() << made.error().display();
  Device* device_ = made->get();
  std::vector<std::string> errors;
  device_->set_on_error([&](const std::string& text) { errors.push_back(text); });
  const char* fragment = R"(#version 450 core
layout(std140, binding = 0) uniform Draw { vec4 colour; vec4 offset; };
layout(std140, binding = 1) uniform PassBlock { vec4 tint; };
out vec4 out_colour;
void main() { out_colour = vec4(colour.rg, tint.b, 1.0); }
)";
  auto program = device_->create_program({kVertex, fragment, "pass cells"});
  ASSERT_TRUE(program.has_value());
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof kCellVertices, "cell"}, bytes_of(kCellVertices));
  ASSERT_TRUE(vb.has_value());
  auto target = device_->create_target({kSide, kSide, 1, true, true, "pass cells", TextureFormat::Rgba8});
  ASSERT_TRUE(target.has_value());
  // The pass block is one vec4 whose blue comes out as the byte 200. The draws below set their own
  // blue to 0 and the shader takes blue from `tint`, so 200 in a cell can only have come from the
  // pass's block at binding 1.
  const float tint[4] = {0, 0, 200 / 255.0f, 1};
  std::vector<Uniforms> all(std::size_t{kSide} * kSide);
  auto frame = device_->begin_frame();
  {
    PassDesc desc{.clear_color = {0, 0, 0, 1}};
    // A view of `tint`, which is declared outside the pass's scope and so outlives the draws that
    // read it.
    desc.uniforms = std::string_view(reinterpret_cast<const char*>(tint), sizeof tint);
    auto pass = frame.pass(*target, desc);
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        Uniforms& u = all[std::size_t{y} * kSide + x];
        u = {{x / 255.0f, y / 255.0f, 0, 1}, {x * kCell, y * kCell, 0, 0}};
        pass.draw(PipelineState{.program = *program, .cull = Cull::None, .depth = Depth::Off}, positions_item(*vb, 6, u));
      }
  }
  auto ticket = frame.read(*target);
  ASSERT_TRUE(ticket.has_value());
  device_->wait(frame.submit());
  auto image = device_->take_readback(*ticket);
  ASSERT_TRUE(image.has_value());
  int wrong = 0;
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::uint8_t* p = pixel(*image, x, kSide - 1 - y);
      if (p[0] != x || p[1] != y || p[2] != 200) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << "cells without the pass's tint, of " << kSide * kSide;
  // `errors` is declared after `made` and is destroyed before it, so the callback that refers to
  // it is removed while both still exist. The device then closes with no callback into a dead
  // vector.
  device_->set_on_error({});
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A software device hands a large pass to its rasterizer in parts while the
// pass is still being drawn: what the first part drew (colour and depth)
// stays for the draws after it, in each frame, so the picture is the one a
// pass in one part gives.
TEST_F(GlTest, ALargePassHandedOverInPartsKeepsWhatItsFirstPartDrew) {
  auto program = device_->create_program({kVertex, kFragment, "parts"});
  ASSERT_TRUE(program.has_value());
  // A grid of 64 x 64 cells, two triangles each, over the whole target at
  // depth 0.5: more triangles than a part holds.
  constexpr int kCells = 64;
  std::vector<float> grid;
  // Appends one vertex of five floats, the grid corner scaled from 0..64 to -1..1, at depth 0.5
  // and with uv 0. Neighbouring cells compute a shared corner by the same expression, so their
  // edges meet without gaps.
  auto corner = [&](int x, int y) {
    for (float v : {-1 + 2.0f * static_cast<float>(x) / kCells, -1 + 2.0f * static_cast<float>(y) / kCells, 0.5f, 0.0f, 0.0f})
      grid.push_back(v);
  };
  for (int y = 0; y < kCells; ++y)
    for (int x = 0; x < kCells; ++x)
      for (auto [cx, cy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}) corner(x + cx, y + cy);
  // The whole square, and its left half, at depth 0.
  const float whole[] = {-1, -1, 0, 0, 0, 1, -1, 0, 0, 0, 1, 1, 0, 0, 0, -1, -1, 0, 0, 0, 1, 1, 0, 0, 0, -1, 1, 0, 0, 0};
  // The right edge lies at clip x = 0, which in a target 32 pixels wide is the border between
  // columns 15 and 16. No pixel is partly covered, so the comparison can be exact even with four
  // samples.
  const float left[] = {-1, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1, 0, 0, 0};
  auto grid_vb = device_->create_buffer({BufferUsage::Vertex, grid.size() * sizeof(float), "grid"}, bytes_of(grid));
  auto whole_vb = device_->create_buffer({BufferUsage::Vertex, sizeof whole, "whole"}, bytes_of(whole));
  auto left_vb = device_->create_buffer({BufferUsage::Vertex, sizeof left, "left"}, bytes_of(left));
  ASSERT_TRUE(grid_vb && whole_vb && left_vb);
  auto target = device_->create_target({32, 32, 4, true, true, "parts"});
  ASSERT_TRUE(target.has_value()) << target.error().display();
  // A larger z counts as nearer under the default depth state used here. The grid at 0.5 must hide
  // blue at 0.25 and be hidden by green at 0.75.
  const Uniforms red{{1, 0, 0, 1}, {0, 0, 0, 0}};
  const Uniforms behind{{0, 0, 1, 1}, {0, 0, 0.25f, 0}};  // depth 0.25: behind the grid
  const Uniforms front{{0, 1, 0, 1}, {0, 0, 0.75f, 0}};   // depth 0.75: before it
  // The second frame repeats the same draws, to show that nothing kept from the first frame's
  // parts changes the picture.
  for (int frame = 0; frame < 2; ++frame) {
    Image image = render(*target, [&](Pass& pass) {
      const PipelineState state{.program = *program, .cull = Cull::None};
      // The vertex count is the number of floats divided by five: 64 x 64 cells of 6 vertices make
      // 24,576. This draw must come first, since the two after it test what it left behind.
      pass.draw(state, positions_item(*grid_vb, static_cast<std::uint32_t>(grid.size() / 5), red));
      pass.draw(state, positions_item(*whole_vb, 6, behind));
      pass.draw(state, positions_item(*left_vb, 6, front));
    });
    ASSERT_EQ(image.width, 32u);
    int wrong = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
      for (std::uint32_t x = 0; x < 32; ++x) {
        const std::uint8_t* p = pixel(image, x, y);
        // Left of column 16 the near green wins, and right of it the red grid must still stand. If
        // the grid's depth were lost between parts, the right half would turn blue; if its colour
        // were lost but its depth kept, the right half would be black.
        const std::array<std::uint8_t, 3> want = x < 16 ? std::array<std::uint8_t, 3>{0, 255, 0} : std::array<std::uint8_t, 3>{255, 0, 0};
        if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "frame " << frame;
    // The grid's 8192 triangles and two for each of the other draws make 8196. The same number is
    // expected in both turns, so the counter covers one frame and does not add up over the
    // device's life.
    EXPECT_EQ(device_->counters().triangles, kCells * kCells * 2u + 4u);
    if (device_->caps().software) {
      EXPECT_EQ(device_->counters().handovers, 1u) << "frame " << frame;
    }
  }
}

// Draws in one pass take nothing from the draw before them: every order of a
// mix of programs, layouts, buffers, offsets, instances, textures and
// fixed-function states gives the picture of each draw in a pass of its own.
TEST_F(GlTest, ADrawSetsAllItNeedsWhateverTheDrawBeforeItSet) {
  // Attributes 4 to 6 hold the three rows of a 3 x 4 matrix. With p.w = 1, each dot product adds
  // the row's fourth number, the translation. `offset` is added after that, so a case can move its
  // whole group of instances to other cells.
  const char* rows_vertex = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 4) in vec4 row0;
layout(location = 5) in vec4 row1;
layout(location = 6) in vec4 row2;
layout(std140, binding = 0) uniform Draw { vec4 colour; vec4 offset; };
out vec2 v_uv;
void main() {
  vec4 p = vec4(position, 1.0);
  v_uv = uv;
  gl_Position = vec4(dot(row0, p), dot(row1, p), dot(row2, p), 1.0) + vec4(offset.xyz, 0.0);
}
)";
  auto flat = device_->create_program({kVertex, kFragment, "flat"});
  auto placed = device_->create_program({rows_vertex, kFragment, "placed"});
  ASSERT_TRUE(flat.has_value() && placed.has_value());
  // Cells of an 8 x 8 grid over clip space; the quad fills the bottom-left
  // one, counter-clockwise; a second copy after it winds clockwise.
  constexpr float c = 0.25f;
  // Twelve vertices of 20 bytes: the first six wind counter-clockwise and the second six cover the
  // same square clockwise, which gives the culling cases both windings from one buffer.
  const float quads[] = {-1, -1, 0.5f, 0, 0,  -1 + c, -1, 0.5f, 1, 0,  -1 + c, -1 + c, 0.5f, 1, 1,
                         -1, -1, 0.5f, 0, 0,  -1 + c, -1 + c, 0.5f, 1, 1,  -1, -1 + c, 0.5f, 0, 1,
                         -1, -1, 0.5f, 0, 0,  -1 + c, -1 + c, 0.5f, 1, 1,  -1 + c, -1, 0.5f, 1, 0,
                         -1, -1, 0.5f, 0, 0,  -1, -1 + c, 0.5f, 0, 1,  -1 + c, -1 + c, 0.5f, 1, 1};
  // Just the four corners, tightly packed at 12 bytes each, for the indexed cases. The stride
  // differs from that of `quads`, so a layout left over from the draw before would read the wrong
  // floats.
  const float positions[] = {-1, -1, 0.5f, -1 + c, -1, 0.5f, -1 + c, -1 + c, 0.5f, -1, -1 + c, 0.5f};
  const std::uint16_t short_indices[] = {0, 1, 2, 0, 2, 3};
  // The two leading 9s name no vertex of the four in `positions`. The draw starts 8 bytes in and
  // skips them; if the offset were ignored, the square would not come out.
  const std::uint32_t long_indices[] = {9, 9, 0, 1, 2, 0, 2, 3};
  // Rows moving the quad to the cells (1, 1), (2, 1) and (3, 1), in 3 x 4 form.
  auto row_move = [](float x, float y) { return std::array<float, 12>{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, 0}; };
  std::array<std::array<float, 12>, 3> moves = {row_move(c, c), row_move(2 * c, c), row_move(3 * c, c)};
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof quads, "quads"}, bytes_of(quads));
  auto pb = device_->create_buffer({BufferUsage::Vertex, sizeof positions, "positions"}, bytes_of(positions));
  auto ib16 = device_->create_buffer({BufferUsage::Index, sizeof short_indices, "short"}, bytes_of(short_indices));
  auto ib32 = device_->create_buffer({BufferUsage::Index, sizeof long_indices, "long"}, bytes_of(long_indices));
  auto rows = device_->create_buffer({BufferUsage::Instance, sizeof moves, "rows"}, bytes_of(moves));
  ASSERT_TRUE(vb.has_value() && pb.has_value() && ib16.has_value() && ib32.has_value() && rows.has_value());
  const std::uint8_t red[] = {255, 0, 0, 255}, blue[] = {0, 0, 255, 255};
  TextureDesc one{.width = 1, .height = 1, .format = TextureFormat::Rgba8, .linear = false};
  auto red_texture = device_->create_texture(one, bytes_of(red));
  auto blue_texture = device_->create_texture(one, bytes_of(blue));
  ASSERT_TRUE(red_texture.has_value() && blue_texture.has_value());
  auto target = device_->create_target({128, 128, 1, true, true, "mix", TextureFormat::Rgba8});
  ASSERT_TRUE(target.has_value());

  // Each case keeps its uniforms by value. The item's view of them is left unset here, because
  // `cases` may move its elements as it grows; `draw_all` sets it once the list is complete.
  struct Case {
    const char* what;
    PipelineState state;
    DrawItem item;
    Uniforms u;
  };
  const VertexLayout with_uv{20, 2, {VertexAttribute{0, VertexFormat::Float3, 0}, VertexAttribute{1, VertexFormat::Float2, 12}}};
  const VertexLayout bare{12, 1, {VertexAttribute{0, VertexFormat::Float3, 0}}};
  // The quad sits in the bottom-left cell, so moving it to cell (x, y) takes an offset of x and y
  // times the cell's width. The cases light cells that do not overlap, so their order cannot
  // change a correct picture; a new case needs a free cell.
  auto cell = [&](int x, int y) { return std::array<float, 4>{x * c, y * c, 0, 0}; };
  std::vector<Case> cases;
  auto add = [&](const char* what, const PipelineState& state, const DrawItem& item, std::array<float, 4> colour, std::array<float, 4> at) {
    Case k{what, state, item, {}};
    std::copy(colour.begin(), colour.end(), k.u.colour);
    std::copy(at.begin(), at.end(), k.u.offset);
    cases.push_back(k);
  };
  auto state = [&](ProgramHandle program, Cull cull, Depth depth) {
    PipelineState out;
    out.program = program;
    out.cull = cull;
    out.depth = depth;
    return out;
  };
  const PipelineState plain = state(*flat, Cull::None, Depth::Off), rowed = state(*placed, Cull::None, Depth::Off);
  PipelineState colour_off = plain, blended = plain;
  colour_off.color_write = false;
  blended.blend = Blend::Alpha;
  DrawItem quad;
  quad.vertices = *vb;
  quad.layout = with_uv;
  quad.count = 6;
  DrawItem clockwise = quad;
  // Skips the six counter-clockwise vertices: 6 x 20 = 120 bytes.
  clockwise.vertex_offset = 6 * 20;
  DrawItem indexed16;
  indexed16.vertices = *pb;
  indexed16.layout = bare;
  indexed16.indices = *ib16;
  indexed16.index_type = IndexType::U16;
  indexed16.count = 6;
  DrawItem indexed32 = indexed16;
  indexed32.indices = *ib32;
  indexed32.index_type = IndexType::U32;
  indexed32.index_offset = 2 * 4;
  DrawItem red_quad = quad, blue_quad = quad;
  red_quad.textures[0] = *red_texture;
  blue_quad.textures[0] = *blue_texture;
  DrawItem three = quad;
  three.instances = *rows;
  three.instance_count = 3;
  DrawItem last_two = three;
  // Skips the first 48-byte instance, leaving the moves to (2, 1) and (3, 1). With the case's
  // offset of one cell upwards they land in (2, 2) and (3, 2).
  last_two.instance_offset = 48;
  last_two.instance_count = 2;
  add("plain", plain, quad, {0.2f, 0.4f, 0.6f, 1}, cell(0, 0));
  add("red texture", plain, red_quad, {0, 0, 0, -1}, cell(1, 0));
  add("blue texture", plain, blue_quad, {0, 0, 0, -1}, cell(2, 0));
  add("short indices", plain, indexed16, {0, 1, 0, 1}, cell(3, 0));
  add("placed three", rowed, three, {1, 1, 0, 1}, cell(0, 0));
  add("placed two", rowed, last_two, {0, 1, 1, 1}, cell(0, 1));
  // The program reads the three matrix rows, but the item names no instance buffer. The quad is
  // expected to stay where its offset puts it, so the rows must then act as the identity and not
  // as those of the draw before.
  add("placed without rows", rowed, quad, {1, 0, 1, 1}, cell(0, 2));
  add("long indices at an offset", plain, indexed32, {1, 0.5f, 0, 1}, cell(1, 3));
  add("clockwise, backs culled", state(*flat, Cull::Back, Depth::Off), clockwise, {1, 1, 1, 1}, cell(0, 3));
  add("clockwise, fronts culled", state(*flat, Cull::Front, Depth::Off), clockwise, {0.5f, 0.5f, 1, 1}, cell(2, 3));
  add("colour off", colour_off, quad, {1, 1, 1, 1}, cell(3, 3));
  // The quad lies at 0.5 and the pass leaves the clear depth at its default. `Less` has to fail
  // against it and `Greater` to pass, so this pair shows whether the comparison of the draw before
  // is still in force.
  add("nearer than the clear fails", state(*flat, Cull::None, Depth::Less), quad, {1, 1, 1, 1}, cell(4, 0));
  add("farther than the clear passes", state(*flat, Cull::None, Depth::Greater), quad, {0.25f, 1, 0.25f, 1}, cell(5, 0));
  add("half over black", blended, quad, {1, 0, 0, 0.5f}, cell(6, 0));

  auto draw_all = [&](Pass& pass, const std::vector<std::size_t>& order) {
    for (std::size_t i : order) {
      DrawItem item = cases[i].item;
      // The view points into `cases`, which no longer changes at this point, so it holds for the
      // whole pass.
      item.uniforms = std::string_view(reinterpret_cast<const char*>(&cases[i].u), sizeof cases[i].u);
      pass.draw(cases[i].state, item);
    }
  };
  std::vector<std::size_t> forward(cases.size());
  std::iota(forward.begin(), forward.end(), std::size_t{0});
  // Every case is drawn twice (the blended one shows it), each draw in a pass
  // of its own over what the passes before it drew.
  auto frame = device_->begin_frame();
  for (std::size_t n = 0; n < 2 * forward.size(); ++n) {
    // Only the first of the 28 passes clears; the later ones add to what is there. Clearing in
    // each would leave nothing but the last case's draw.
    auto pass = frame.pass(*target, PassDesc{.clear_colour = n == 0, .clear_depth_buffer = n == 0});
    draw_all(pass, {forward[n % forward.size()]});
  }
  auto ticket = frame.read(*target);
  ASSERT_TRUE(ticket.has_value());
  device_->wait(frame.submit());
  auto apart = device_->take_readback(*ticket);
  ASSERT_TRUE(apart.has_value());
  save_png(*apart, "each_draw_apart.png");
  // The cases do what they are named for, so the pictures compared below differ where a draw goes wrong.
  auto at = [&](int x, int y) {
    // Gives the centre of a cell. The target has 128 pixels for 8 cells, so a cell is 16 wide, and
    // y is turned round because rows are read top first: cell (1, 0) is column 24, row 119.
    return pixel(*apart, static_cast<std::uint32_t>(x * 16 + 8), static_cast<std::uint32_t>(127 - (y * 16 + 8)));
  };
  EXPECT_EQ(at(1, 0)[0], 255) << "red texture";
  EXPECT_EQ(at(2, 0)[2], 255) << "blue texture";
  EXPECT_EQ(at(3, 0)[1], 255) << "short indices";
  EXPECT_EQ(at(1, 1)[1], 255) << "the first placement of three";
  EXPECT_EQ(at(3, 1)[0], 255) << "the last placement of three";
  EXPECT_EQ(at(2, 2)[2], 255) << "the first of two placements from the second row on";
  EXPECT_EQ(at(3, 2)[2], 255) << "the second of two placements";
  EXPECT_EQ(at(0, 2)[0], 255) << "placed without rows stays where its offset puts it";
  EXPECT_EQ(at(1, 3)[1], 128) << "long indices from their offset";
  EXPECT_EQ(at(0, 3)[0], 0) << "clockwise with backs culled";
  EXPECT_EQ(at(2, 3)[2], 255) << "clockwise with fronts culled";
  EXPECT_EQ(at(3, 3)[0], 0) << "colour writes off";
  EXPECT_EQ(at(4, 0)[0], 0) << "a depth test nearer than the clear";
  EXPECT_EQ(at(5, 0)[1], 255) << "a depth test farther than the clear";
  // Half red over black gives 0.5, and half red over that gives 0.75, which is about 191. A single
  // draw would give 128, so this also shows that each case was drawn twice.
  EXPECT_NEAR(at(6, 0)[0], 191, 2) << "half red over black, twice";
  // Three orders are tried: as listed, reversed, and with neighbours swapped in pairs. Each is
  // compared with the picture made one draw per pass.
  for (std::size_t turn = 0; turn < 3; ++turn) {
    std::vector<std::size_t> order = forward;
    if (turn == 1) std::reverse(order.begin(), order.end());
    if (turn == 2)
      for (std::size_t i = 0; i + 1 < order.size(); i += 2) std::swap(order[i], order[i + 1]);
    // Drawn twice over, so every case also follows every other's state.
    std::vector<std::size_t> twice = order;
    // Appending the order backwards draws each case exactly twice, as in the reference picture.
    // The blended cell depends on that count.
    twice.insert(twice.end(), order.rbegin(), order.rend());
    Image together = render(*target, [&](Pass& pass) { draw_all(pass, twice); });
    // An empty image from a failed read-back stops the test here, before the loop compares bytes
    // by the size of the new picture.
    ASSERT_EQ(together.rgba.size(), apart->rgba.size());
    int wrong = 0;
    for (std::size_t i = 0; i < together.rgba.size(); ++i) wrong += together.rgba[i] != apart->rgba[i];
    EXPECT_EQ(wrong, 0) << "order " << turn;
    if (wrong != 0) save_png(together, "together_" + std::to_string(turn) + ".png");
  }
  // The device outlives the test, so what a test no longer needs is handed back.
  for (auto texture : {*red_texture, *blue_texture}) device_->destroy(texture);
  for (auto buffer : {*vb, *pb, *ib16, *ib32, *rows}) device_->destroy(buffer);
  device_->destroy(*target);
}

// A layered depth target: each pass clears and draws only the layer it
// names, and the whole array reads back (and samples) as one texture.
// More buffers drawn than the device keeps vertex arrays for: every draw,
// in a frame and in the next in the other order, reads its own buffer.
TEST_F(GlTest, EveryBufferDrawsItsOwnVerticesWhenMoreAreDrawnThanArraysAreKept) {
  auto flat = device_->create_program({kVertex, kFragment, "flat"});
  ASSERT_TRUE(flat.has_value());
  // These local constants hide the file-wide `kSide` of 96: inside this test a side is 10 cells.
  constexpr int kSide = 10, kCount = 90;  // cells of a 10 x 10 grid, 90 used
  constexpr float c = 2.0f / kSide;
  std::vector<BufferHandle> buffers;
  for (int i = 0; i < kCount; ++i) {
    // Cell i sits in column i % 10 and row i / 10, counted from the bottom left. The position is
    // baked into each buffer and the offset stays 0, so a draw that reads another draw's buffer
    // lands in the wrong cell.
    const float x = -1 + c * static_cast<float>(i % kSide), y = -1 + c * static_cast<float>(i / kSide);
    const float quad[] = {x, y, 0.5f, 0, 0, x + c, y, 0.5f, 0, 0, x + c, y + c, 0.5f, 0, 0,
                          x, y, 0.5f, 0, 0, x + c, y + c, 0.5f, 0, 0, x, y + c, 0.5f, 0, 0};
    auto b = device_->create_buffer({BufferUsage::Vertex, sizeof quad, "cell"}, bytes_of(quad));
    ASSERT_TRUE(b.has_value());
    buffers.push_back(*b);
  }
  auto target = device_->create_target({kSide * 4, kSide * 4, 1, true, false, "cells"});
  ASSERT_TRUE(target.has_value());
  // Cell i's colour: its number in red and green.
  std::vector<Uniforms> colours(kCount);
  for (int i = 0; i < kCount; ++i)
    colours[static_cast<std::size_t>(i)] = {{static_cast<float>(i % 10) / 9.0f, static_cast<float>(i / 10) / 9.0f, 1, 1}, {0, 0, 0, 0}};
  // The target is made without a depth buffer, so depth testing and depth writes are both turned
  // off.
  const PipelineState state{.program = *flat, .cull = Cull::None, .depth = Depth::Off, .depth_write = false};
  for (bool backwards : {false, true}) {
    Image image = render(*target, [&](Pass& pass) {
      for (int k = 0; k < kCount; ++k) {
        // The second frame starts with the buffers the first one drew last.
        const int i = backwards ? kCount - 1 - k : k;
        pass.draw(state, positions_item(buffers[static_cast<std::size_t>(i)], 6, colours[static_cast<std::size_t>(i)]));
      }
    });
    for (int i = 0; i < kCount; ++i) {
      // The picture reads top down; row 0 of the grid is at the bottom.
      const std::uint8_t* p =
          pixel(image, static_cast<std::uint32_t>(i % kSide * 4 + 2), static_cast<std::uint32_t>((kSide - 1 - i / kSide) * 4 + 2));
      const Uniforms& u = colours[static_cast<std::size_t>(i)];
      // The colour is linear and the target stores it encoded; a power of 1 / 2.2 stands close to
      // the sRGB curve, hence the tolerance. The smallest step between neighbouring colours, from
      // 8/9 to 1, is about 13 once encoded, so a tolerance of 12 still catches the colour of the
      // cell next door.
      EXPECT_NEAR(p[0], std::lround(std::pow(u.colour[0], 1 / 2.2) * 255), 12) << "cell " << i << (backwards ? " backwards" : "");
      EXPECT_NEAR(p[1], std::lround(std::pow(u.colour[1], 1 / 2.2) * 255), 12) << "cell " << i << (backwards ? " backwards" : "");
    }
  }
  for (BufferHandle b : buffers) device_->destroy(b);
  device_->destroy(*target);
  device_->destroy(*flat);
}

TEST_F(GlTest, LayeredDepthTargetDrawsEachLayerApart) {
  // The fragment stage is empty: with no colour attachment, the rasterizer's own depth is all that
  // gets written.
  const char* fragment = "#version 450 core\nvoid main() {}\n";
  auto program = device_->create_program({kVertex, fragment, "depth only"});
  ASSERT_TRUE(program.has_value()) << program.error().display();
  const float big[] = {-1, -1, 0.9f, 0, 0, 3, -1, 0.9f, 0, 0, -1, 3, 0.9f, 0, 0};
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof big, "big"}, bytes_of(big));
  ASSERT_TRUE(vb.has_value());
  TargetDesc desc{8, 8, 1, false, true, "layers"};
  desc.layers = 3;
  auto target = device_->create_target(desc);
  ASSERT_TRUE(target.has_value()) << target.error().display();
  // A lower bound, since textures of earlier tests on the shared device may be counted too. Three
  // layers of 8 x 8 texels at 4 bytes make 768.
  EXPECT_GE(device_->counters().texture_bytes, 8u * 8 * 4 * 3);
  auto frame = device_->begin_frame();
  const float clears[] = {0.25f, 0.5f, 0.75f};
  for (std::uint32_t layer = 0; layer < 3; ++layer) {
    auto pass = frame.pass(*target, PassDesc{.clear_depth = clears[layer], .layer = layer});
    // Leaving the loop body here still ends the pass, so layers 0 and 2 receive their clear and
    // nothing else.
    if (layer != 1) continue;
    Uniforms u{{0, 0, 0, 1}, {0, 0, 0, 0}};
    const DrawItem item = positions_item(*vb, 3, u);
    pass.draw({.program = *program, .cull = Cull::None, .depth = Depth::Always, .color_write = false}, item);
  }
  device_->wait(frame.submit());
  auto depth = device_->read_texture(device_->target_texture(*target), 0);
  ASSERT_TRUE(depth.has_value()) << depth.error().display();
  ASSERT_EQ(depth->size(), 8u * 8 * 4 * 3);
  const float expected[] = {0.25f, 0.9f, 0.75f};
  for (std::size_t layer = 0; layer < 3; ++layer) {
    float value = 0;
    // Layers lie one after another, 8 x 8 x 4 = 256 bytes each, and texel (3, 3) is 108 bytes into
    // its layer; for layer 2 that is byte 620. Layer 1 must show the triangle's 0.9 and the other
    // two their own clear values, which would fail if a pass reached past its layer.
    std::memcpy(&value, depth->data() + layer * 8 * 8 * 4 + (3 * 8 + 3) * 4, 4);
    EXPECT_FLOAT_EQ(value, expected[layer]) << "layer " << layer;
  }
  // A pass naming a layer the target lacks draws nothing and says so.
  {
    // Layers run from 0 to 2, so 3 is the first one out of range. The complaint arrives through
    // the error callback, and the frame can still be submitted and waited for.
    auto again = device_->begin_frame();
    { auto pass = again.pass(*target, PassDesc{.layer = 3}); }
    device_->wait(again.submit());
  }
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("layer 3"), std::string::npos) << errors_[0];
  // The message was expected. Left in place, it would make TearDown fail the test.
  errors_.clear();
  device_->destroy(*target);
}

// Premultiplied colour over a grey background, and alpha-to-coverage on four
// samples turning alpha 0.5 into about half the samples.
TEST_F(GlTest, PremultipliedBlendAndAlphaToCoverage) {
  auto program = device_->create_program({kVertex, kFragment, "flat"});
  ASSERT_TRUE(program.has_value());
  const float big[] = {-1, -1, 0, 0, 0, 3, -1, 0, 0, 0, -1, 3, 0, 0, 0};
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof big, "big"}, bytes_of(big));
  ASSERT_TRUE(vb.has_value());
  for (bool coverage : {false, true}) {
    // Alpha-to-coverage turns alpha into a set of samples, so it needs the four-sample target; the
    // blending half uses one sample.
    auto target = device_->create_target({8, 8, coverage ? 4u : 1u, true, true, "blend", TextureFormat::Rgba8});
    ASSERT_TRUE(target.has_value());
    // Premultiplied: (0.25, 0, 0, 0.5) over a black clear gives 0.25 red.
    Uniforms u{{coverage ? 1.0f : 0.25f, 0, 0, 0.5f}, {0, 0, 0, 0}};
    Image image = render(*target, [&](Pass& pass) {
      const DrawItem item = positions_item(*vb, 3, u);
      PipelineState state{.program = *program, .cull = Cull::None, .depth = Depth::Off};
      if (coverage) state.alpha_to_coverage = true;
      else state.blend = Blend::Premultiplied;
      pass.draw(state, item);
    });
    int red = pixel(image, 4, 4)[0];
    if (!coverage) EXPECT_NEAR(red, 64, 1) << "0.25 + 0 x 0.5";
    else EXPECT_NEAR(red, 128, 40) << "half of four samples covered";
  }
}

// A draw's own sampling, its scissor and a pass that writes an sRGB target
// unencoded, then a pass after them that sets none of these and finds none
// left over: a big triangle of an sRGB texture (texels 100 and 200) sampled
// nearest without decoding, kept to the left six columns of eight, over a
// clear of 0.5.
TEST_F(GlTest, ADrawsSamplingScissorAndUnencodedPassStayWithIt) {
  ASSERT_TRUE(device_->caps().srgb_skip_decode) << "Mesa offers sRGB decode control";
  auto program = device_->create_program({kVertex, kFragment, "sampled"});
  ASSERT_TRUE(program.has_value());
  // The uv reaches 2 at the far corners, which lie twice as far out as the visible square, so uv
  // runs from 0 to 1 across the picture.
  const float big[] = {-1, -1, 0, 0, 0, 3, -1, 0, 2, 0, -1, 3, 0, 0, 2};
  auto vb = device_->create_buffer({BufferUsage::Vertex, sizeof big, "big"}, bytes_of(big));
  const std::uint8_t texels[] = {100, 100, 100, 255, 200, 200, 200, 255};
  auto texture = device_->create_texture({.width = 2, .height = 1, .format = TextureFormat::Rgba8Srgb, .repeat = false},
                                         bytes_of(texels));
  auto target = device_->create_target({8, 8, 1, true, false, "srgb", TextureFormat::Rgba8Srgb});
  ASSERT_TRUE(vb.has_value() && texture.has_value() && target.has_value());
  const Uniforms sample{{0, 0, 0, -1}, {0, 0, 0, 0}};
  DrawItem item;
  item.vertices = *vb;
  item.layout = {20, 2, {VertexAttribute{0, VertexFormat::Float3, 0}, VertexAttribute{1, VertexFormat::Float2, 12}}};
  item.count = 3;
  item.textures[0] = *texture;
  item.uniforms = std::string_view(reinterpret_cast<const char*>(&sample), sizeof sample);
  const PipelineState state{.program = *program, .cull = Cull::None, .depth = Depth::Off};

  // Records one frame with one pass into the same target and returns the picture. It is called
  // twice, so the second call shows what the first left set on the device.
  auto pass_of = [&](const PassDesc& desc, const std::vector<DrawItem>& draws) {
    auto frame = device_->begin_frame();
    {
      auto pass = frame.pass(*target, desc);
      for (const DrawItem& d : draws) pass.draw(state, d);
    }
    auto ticket = frame.read(*target);
    device_->wait(frame.submit());
    return device_->take_readback(*ticket).value_or(Image{});
  };
  DrawItem own = item;
  // These settings belong to the draw: the texture was made without them and `item`, used for the
  // second picture, does not carry them.
  own.sampling = Sampling{.linear = false, .decode_srgb = false};
  own.scissor = Scissor{0, 0, 6, 8};
  const Image first = pass_of({.clear_color = {0.5f, 0.5f, 0.5f, 1}, .clear_depth_buffer = false, .encode_srgb = false}, {own});
  ASSERT_EQ(first.width, 8u);
  EXPECT_EQ(pixel(first, 0, 4)[0], 100) << "the stored texel, neither decoded nor encoded";
  // Column 3 has u = 3.5 / 8 = 0.4375, still in the first of two texels, and column 5 has 0.6875,
  // in the second. Linear filtering would give mixed values at both.
  EXPECT_EQ(pixel(first, 3, 4)[0], 100) << "nearest: the first texel whole up to the middle";
  EXPECT_EQ(pixel(first, 5, 4)[0], 200) << "and the second after it";
  EXPECT_EQ(pixel(first, 6, 4)[0], 128) << "outside the scissor: the clear, written as it is";

  // The texture's own sampling (linear, decoded) and encoded writes give the
  // stored values back up to rounding, everywhere: no scissor is left.
  const Image second = pass_of({.clear_color = {0, 0, 0, 1}, .clear_depth_buffer = false}, {item});
  // Column 0 has u = 0.0625, left of the first texel's centre. Since the texture does not repeat,
  // the edge texel is held there and 100 comes back; a repeating one would mix in the 200 from the
  // other side.
  EXPECT_NEAR(pixel(second, 0, 4)[0], 100, 2);
  EXPECT_NEAR(pixel(second, 7, 4)[0], 200, 2) << "drawn outside the last pass's scissor";
  // The two texels are mixed after decoding, 0.375 of the way from the first to the second, which
  // encodes to about 148. Both bounds are wide, but they shut out the pure texels 100 and 200 that
  // nearest sampling would give.
  EXPECT_GT(pixel(second, 3, 4)[0], 110) << "linear filtering mixes the texels";
  EXPECT_LT(pixel(second, 3, 4)[0], 190);
  device_->destroy(*texture);
  device_->destroy(*target);
  device_->destroy(*vb);
}

// A rectangle of a texture replaced in place, the device's textures found by
// their GL names (a target's too) until destroyed, and rectangles the device
// refuses, the null device alike.
TEST_F(GlTest, RectanglesLandWhereNamedAndNativeNamesFindTheirTextures) {
  std::vector<std::uint8_t> zero(4 * 4 * 4, 0);
  auto texture = device_->create_texture({.width = 4, .height = 4, .format = TextureFormat::Rgba8}, bytes_of(zero));
  ASSERT_TRUE(texture.has_value());
  const std::uint8_t mark[] = {9, 8, 7, 6, 5, 4, 3, 2};
  // Two texels wide and one high at (1, 2), so 8 bytes. The loop below wants them at bytes 36 to
  // 43 and zero in the rest, which shows that the neighbours were not touched.
  ASSERT_TRUE(device_->update_region(*texture, 1, 2, 2, 1, bytes_of(mark)).has_value());
  auto stored = device_->read_texture(*texture, 0);
  ASSERT_TRUE(stored.has_value());
  for (std::size_t i = 0; i < stored->size(); ++i) {
    const std::size_t texel = i / 4, x = texel % 4, y = texel / 4;
    const std::uint8_t want = y == 2 && (x == 1 || x == 2) ? mark[(x - 1) * 4 + i % 4] : 0;
    EXPECT_EQ(std::to_integer<int>((*stored)[i]), want) << "byte " << i;
  }

  auto target = device_->create_target({4, 4, 1, true, false, "named", TextureFormat::Rgba8});
  ASSERT_TRUE(target.has_value());
  const TextureHandle picture = device_->target_texture(*target);
  EXPECT_EQ(device_->texture_of_native(device_->native_texture(*texture)), *texture);
  EXPECT_EQ(device_->texture_of_native(device_->native_texture(picture)), picture);
  EXPECT_FALSE(device_->texture_of_native(0));
  // The names are taken while the textures still exist, since the lookups after the destroys need
  // them. Destroying the target must make its colour texture's name unknown as well.
  const std::uint32_t name = device_->native_texture(*texture), picture_name = device_->native_texture(picture);
  device_->destroy(*texture);
  device_->destroy(*target);
  EXPECT_FALSE(device_->texture_of_native(name));
  EXPECT_FALSE(device_->texture_of_native(picture_name));

  auto null = create_null_device();
  // The same refusals are asked of the GL device and the null device, so that code tested on one
  // meets the same rules on the other.
  for (Device* d : {device_, null.get()}) {
    auto plain = d->create_texture({.width = 4, .height = 4, .format = TextureFormat::Rgba8}, {});
    auto cube = d->create_texture({.width = 4, .height = 4, .format = TextureFormat::Rgba8, .kind = TextureKind::Cube}, {});
    ASSERT_TRUE(plain.has_value() && cube.has_value());
    struct Case {
      const char* what;
      TextureHandle texture;
      std::uint32_t x, y, w, h;
      std::size_t bytes;
    };
    // Each row breaks a single rule. The image is 4 x 4: x 3 plus width 2 passes the edge, and 1 +
    // 0xFFFFFFFF is 0 in 32 bits, so a check that simply adds would let it through. A 2 x 2
    // rectangle needs 16 bytes, and 15 and 17 are tried. The cube's row has the right size and is
    // refused for its kind.
    const Case refused[] = {
        {"past the right edge", *plain, 3, 0, 2, 1, 8},
        {"past the top", *plain, 0, 4, 1, 1, 4},
        {"a side that wraps around", *plain, 1, 0, 0xFFFFFFFFu, 1, 4},
        {"too few bytes", *plain, 0, 0, 2, 2, 15},
        {"too many bytes", *plain, 0, 0, 2, 2, 17},
        {"a cube's face", *cube, 0, 0, 1, 1, 4},
        {"a destroyed texture", TextureHandle{}, 0, 0, 1, 1, 4},
    };
    for (const Case& c : refused) {
      std::vector<std::byte> data(c.bytes);
      auto s = d->update_region(c.texture, c.x, c.y, c.w, c.h, data);
      // The refusal comes back as a value. On the GL device TearDown also wants the error callback
      // to have stayed silent.
      ASSERT_FALSE(s.has_value()) << c.what;
      EXPECT_EQ(s.error().kind, ErrorKind::InvalidArgument) << c.what;
    }
    d->destroy(*plain);
    d->destroy(*cube);
  }
}

// A volume, a cube and an array, R8 and RGBA16F, read by a compute program
// that writes what it samples into a storage buffer and an image.
TEST_F(GlTest, ComputeReadsVolumesCubesArraysAndWritesImagesAndBuffers) {
  if (!device_->caps().compute) GTEST_SKIP() << "no compute";
  std::vector<std::uint8_t> cells(4 * 3 * 2);
  // Cell (x, y, z) has index x + 4y + 12z and holds ten times that. The last cell, (3, 2, 1), has
  // index 23 and holds 230, which still fits a byte, so each value tells where it was read.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i * 10);
  TextureDesc volume{.width = 4, .height = 3, .format = TextureFormat::R8, .repeat = false, .linear = false,
                     .kind = TextureKind::D3, .depth = 2};
  auto sky = device_->create_texture(volume, bytes_of(cells));
  ASSERT_TRUE(sky.has_value()) << sky.error().display();
  std::vector<std::uint16_t> faces(6 * 4, 0);
  // 0x3c00 is 1.0 as a half float, and adding 0x400 raises the exponent by one, so the faces hold
  // 1, 2, 4, 8, 16 and 32. A face is one texel of four halves, and f * 4 is its red.
  for (int f = 0; f < 6; ++f) faces[static_cast<std::size_t>(f) * 4] = static_cast<std::uint16_t>(0x3c00 + f * 0x400);  // 1, 2, 4, ...
  TextureDesc cube{.width = 1, .height = 1, .format = TextureFormat::Rgba16F, .linear = false, .kind = TextureKind::Cube};
  auto cube_tex = device_->create_texture(cube, bytes_of(faces));
  ASSERT_TRUE(cube_tex.has_value()) << cube_tex.error().display();
  const std::uint8_t layers[] = {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255};
  auto array = device_->create_texture({.width = 1, .height = 1, .format = TextureFormat::Rgba8, .linear = false,
                                        .kind = TextureKind::Array2D, .depth = 3}, bytes_of(layers));
  ASSERT_TRUE(array.has_value()) << array.error().display();
  // The middle layer replaced after creation.
  const std::uint8_t fifty[] = {50, 0, 0, 255};
  ASSERT_TRUE(device_->update_texture(*array, 0, 1, bytes_of(fifty)).has_value());
  auto out_image = device_->create_texture({.width = 2, .height = 2, .format = TextureFormat::Rgba32F}, {});
  ASSERT_TRUE(out_image.has_value());
  auto out = device_->create_buffer({BufferUsage::Storage, 16, "out"}, {});
  ASSERT_TRUE(out.has_value());
  // The local size of 2 x 2 lets one work group cover the whole output image. Only invocation (0,
  // 0) writes the buffer, so the four invocations do not compete for it. `texelFetch` takes whole
  // texel positions, which leaves filtering and wrapping out of the volume reads.
  auto program = device_->create_compute({R"(#version 450 core
layout(local_size_x = 2, local_size_y = 2) in;
layout(binding = 0) uniform sampler3D sky;
layout(binding = 1) uniform samplerCube cube;
layout(binding = 2) uniform sampler2DArray layers;
layout(binding = 0, rgba32f) uniform writeonly image2D result;
layout(std430, binding = 0) buffer Out { float values[4]; };
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  imageStore(result, p, vec4(p, 7.0, 1.0));
  if (p == ivec2(0)) {
    values[0] = texelFetch(sky, ivec3(3, 2, 1), 0).r * 255.0;
    values[1] = texture(cube, vec3(0.0, 0.0, -1.0)).r;
    values[2] = texture(layers, vec3(0.5, 0.5, 1.0)).r * 255.0;
    values[3] = texelFetch(sky, ivec3(1, 0, 0), 0).r * 255.0;
  }
})", "probe"});
  ASSERT_TRUE(program.has_value()) << program.error().display();
  DispatchItem item{.program = *program};
  item.textures[0] = *sky;
  item.textures[1] = *cube_tex;
  item.textures[2] = *array;
  // Images, textures and buffers are numbered apart, so slot 0 is used once in each list, matching
  // the `binding` numbers in the shader. The image is Rgba32F because the shader declares it as
  // rgba32f.
  item.images[0] = {*out_image, 0, std::nullopt, ImageBinding::Access::Write};
  item.buffers[0] = {*out};
  auto frame = device_->begin_frame();
  frame.dispatch(item);
  device_->wait(frame.submit());
  auto values = device_->read_buffer(*out, 0, 16);
  ASSERT_TRUE(values.has_value());
  float v[4];
  std::memcpy(v, values->data(), 16);
  EXPECT_NEAR(v[0], 230, 0.5) << "cell (3, 2, 1): x fastest, then y, then z";
  EXPECT_EQ(v[1], 32.0f) << "the -Z face is the sixth";
  EXPECT_NEAR(v[2], 50, 0.5);
  EXPECT_NEAR(v[3], 10, 0.5);
  auto written = device_->read_texture(*out_image, 0);
  ASSERT_TRUE(written.has_value());
  float texel[4];
  // The image is 2 x 2 with 16 bytes per texel, so texel 3 is (1, 1). The shader stored its own
  // position and 7 there, hence 1, 1, 7.
  std::memcpy(texel, written->data() + 3 * 16, 16);
  EXPECT_EQ(texel[0], 1.0f);
  EXPECT_EQ(texel[1], 1.0f);
  EXPECT_EQ(texel[2], 7.0f);
  for (auto t : {*sky, *cube_tex, *array, *out_image}) device_->destroy(t);
  device_->destroy(*out);
  device_->destroy(*program);
}

TEST_F(GlTest, Bc4AndPackedFloatTargets) {
  const Caps& caps = device_->caps();
  if (!caps.rgtc) GTEST_SKIP() << "no RGTC";
  // One BC4 block: both end points 200, every index 0.
  const std::uint8_t block[] = {200, 200, 0, 0, 0, 0, 0, 0};
  auto t = device_->create_texture({.width = 4, .height = 4, .format = TextureFormat::Bc4}, bytes_of(block));
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_NE(device_->native_texture(*t), 0u);
  auto bloom = device_->create_target({16, 8, 1, true, false, "bloom", TextureFormat::Rg11b10F});
  ASSERT_TRUE(bloom.has_value()) << bloom.error().display();
  // Nothing is drawn in this pass; opening and ending it is enough for the clear to reach the
  // target.
  auto frame = device_->begin_frame();
  { auto pass = frame.pass(*bloom, PassDesc{.clear_color = {2.0f, 0.5f, 8.0f, 1}}); }
  device_->wait(frame.submit());
  auto texels = device_->read_texture(device_->target_texture(*bloom), 0);
  ASSERT_TRUE(texels.has_value());
  std::uint32_t packed = 0;
  std::memcpy(&packed, texels->data(), 4);
  // 11-bit red: exponent 5 bits, mantissa 6; 2.0 is exponent 16, mantissa 0.
  EXPECT_EQ(packed & 0x7ff, 16u << 6);
  device_->destroy(*t);
  device_->destroy(*bloom);
}

TEST(NullDevice, RefusesVolumesCubesAndTargetsBeyondLimits) {
  Caps caps;
  // A small limit makes both sides of it cheap to test: 17 must be refused, while the 16 x 16 x 16
  // volume below, right at the limit, must be accepted.
  caps.max_texture_3d = 16;
  auto device = create_null_device(caps);
  struct Case {
    TextureDesc desc;
    const char* why;
  };
  const Case cases[] = {
      {{.width = 17, .height = 4, .format = TextureFormat::R8, .kind = TextureKind::D3, .depth = 2}, "volume side over the limit"},
      {{.width = 4, .height = 4, .format = TextureFormat::R8, .kind = TextureKind::D3, .depth = 17}, "volume depth over the limit"},
      {{.width = 4, .height = 8, .format = TextureFormat::Rgba16F, .kind = TextureKind::Cube}, "cube faces not square"},
      {{.width = 4, .height = 4, .format = TextureFormat::Bc4, .kind = TextureKind::D3, .depth = 4}, "compressed volume"},
      {{.width = 4, .height = 4, .format = TextureFormat::Depth32F, .kind = TextureKind::Cube}, "depth cube"},
  };
  for (const Case& c : cases) {
    auto t = device->create_texture(c.desc, {});
    EXPECT_FALSE(t.has_value()) << c.why;
  }
  auto ok = device->create_texture({.width = 16, .height = 16, .format = TextureFormat::R8, .kind = TextureKind::D3, .depth = 16}, {});
  ASSERT_TRUE(ok.has_value());
  // R8 is one byte per cell, so the volume counts for 4096 bytes. The refused textures before it
  // must have added nothing to the sum.
  EXPECT_EQ(device->counters().texture_bytes, 16u * 16 * 16);
  // One slice of this volume is 16 x 16 = 256 bytes, so 15 is short of it.
  std::vector<std::byte> short_slice(15);
  EXPECT_FALSE(device->update_texture(*ok, 0, 0, short_slice).has_value());
  EXPECT_FALSE(device->create_target({8, 8, 1, true, false, "bc", TextureFormat::Bc7Srgb}).has_value());
  // An extra colour attachment on a target made without a first one is refused.
  EXPECT_FALSE(device->create_target({8, 8, 1, false, true, "mrt", TextureFormat::Rgba8, {TextureFormat::R8}}).has_value());
  // Layers belong to single-sampled depth targets alone.
  for (TargetDesc layered : {TargetDesc{8, 8, 1, true, true, "colour"}, TargetDesc{8, 8, 4, false, true, "samples"},
                             TargetDesc{8, 8, 1, false, true, "too many"}}) {
    // The label picks the broken rule: `too many` is otherwise a valid layered target and gets
    // 4096 layers, while the other two get a modest 2 and are refused for having colour or several
    // samples.
    layered.layers = layered.label == "too many" ? 4096 : 2;
    EXPECT_FALSE(device->create_target(layered).has_value()) << layered.label;
  }
  TargetDesc zero{8, 8, 1, false, true, "none"};
  zero.layers = 0;
  EXPECT_FALSE(device->create_target(zero).has_value());
  // The accepted counterpart: colour, a second colour format and a depth texture together, and
  // handles for the second attachment and the depth can be found.
  auto mrt = device->create_target({8, 8, 1, true, true, "mrt", TextureFormat::Rgba16F, {TextureFormat::R32F}, true});
  ASSERT_TRUE(mrt.has_value());
  EXPECT_TRUE(device->target_color(*mrt, 1));
  EXPECT_TRUE(device->target_depth(*mrt));
}

TEST(NullDevice, RefusesBadInputBeforeAllocating) {
  auto device = create_null_device();
  struct Case {
    TextureDesc desc;
    std::size_t bytes;
    ErrorKind kind;
  };
  // Each row has one fault: a side of 0, 63 bytes where 4 x 4 x 4 = 64 are needed, far more levels
  // than the size allows, a side over the limit, and a format missing from the default caps. The
  // ASTC row brings the right 16 bytes for its single block, so `Unsupported` can only come from
  // the format.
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
  // A refused texture must not be counted as live, which shows that the refusals left nothing
  // behind.
  EXPECT_EQ(device->counters().live_textures, 0u);
}

TEST(NullDevice, StaleHandlesFindNothing) {
  auto device = create_null_device();
  auto a = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 16}, {});
  ASSERT_TRUE(a.has_value());
  device->destroy(*a);
  auto b = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 16}, {});
  ASSERT_TRUE(b.has_value());
  // `a` was destroyed before `b` was made, so `b` may take over its slot. The handles must still
  // differ, or the old one would reach the new buffer.
  EXPECT_NE(a->v, b->v) << "a reused slot carries a new generation";
  std::byte one{1};
  EXPECT_FALSE(device->update_buffer(*a, 0, std::span(&one, 1)).has_value());
  EXPECT_TRUE(device->update_buffer(*b, 0, std::span(&one, 1)).has_value());
  device->destroy(*a);  // destroying a stale handle is harmless
  // One live buffer means that destroying the old handle a second time did not take `b` down with
  // it.
  EXPECT_EQ(device->counters().live_buffers, 1u);
}

TEST(FaultDevice, EveryInjectedFailureEndsCleanly) {
  // Fail the Nth create (once, then for good) until a run has nothing to fail.
  for (bool forever : {false, true}) {
    // The loop has no bound of its own and ends at the break. Each run makes four creates, so n
    // from 1 to 4 hits one of them and n = 5 is the first run without a failure.
    for (std::uint64_t n = 1;; ++n) {
      auto device = create_null_device({}, FaultPlan{n, forever, 0});
      std::vector<BufferHandle> made;
      bool failed = false;
      for (int i = 0; i < 4; ++i) {
        auto b = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 64}, {});
        if (!b) {
          EXPECT_EQ(b.error().kind, ErrorKind::OutOfMemory);
          failed = true;
          // Carrying on after a failure is what tells the two plans apart. With n = 2, the plan
          // that fails once leaves three buffers and the one that fails for good leaves one; both
          // must come back to zero live buffers.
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
  // The third submit comes after the loss and must not report it again.
  device->begin_frame().submit();
  EXPECT_EQ(losses, 1);
  EXPECT_TRUE(device->lost());
  auto after = device->create_buffer(BufferDesc{.usage = BufferUsage::Vertex, .size = 64}, {});
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, ErrorKind::Lost);
  // The buffer was made before the loss. Destroying it must still bring the count to zero, so
  // owners can clean up after a lost device in the usual way.
  device->destroy(*b);
  EXPECT_EQ(device->counters().live_buffers, 0u);
}


// Devices made on threads of their own (the shader warm-up's workers) share
// the process's one surfaceless display: closing one must leave the display
// to the others still drawing on it.
TEST(HeadlessDevices, OneClosedLeavesTheOthersDrawingOnTheirThreads) {
  // The red of a triangle drawn over a 16 x 16 target, read back at its middle.
  auto draw_red = [](Device& device) -> int {
    // Failures give -1, a value no colour byte can have, so a caller comparing with 255 sees them
    // as a failure. The result is an int for that reason.
    auto program = device.create_program({kVertex, kFragment, "flat"});
    if (!program) return -1;
    const float vertices[] = {-1, -1, 0, 0, 0, 3, -1, 0, 0, 0, -1, 3, 0, 0, 0};
    auto vb = device.create_buffer({BufferUsage::Vertex, sizeof vertices, "tri"}, bytes_of(vertices));
    auto target = device.create_target({16, 16, 1, true, true, "plain"});
    if (!vb || !target) return -1;
    Uniforms u{{1, 0, 0, 1}, {0, 0, 0, 0}};
    auto frame = device.begin_frame();
    {
      auto pass = frame.pass(*target, PassDesc{.clear_color = {0, 0, 0, 1}});
      PipelineState state;
      state.program = *program;
      state.cull = Cull::None;
      state.depth = Depth::Off;
      pass.draw(state, positions_item(*vb, 3, u));
    }
    auto ticket = frame.read(*target);
    if (!ticket) return -1;
    device.wait(frame.submit());
    auto image = device.take_readback(*ticket);
    return image ? pixel(*image, 8, 8)[0] : -1;
  };
  {
    // The skip is decided here, before a thread exists, since destroying a joinable std::thread
    // ends the program. The probe lives in a scope of its own and is closed again before the
    // threads make their devices.
    auto probe = create_headless_device();
    if (!probe) GTEST_SKIP() << probe.error().display();
  }
  // Two signals fix the order: the second thread makes its device and says so, the first then
  // makes, uses and closes its own, and only after that does the second go on. Without them the
  // two lifetimes might not overlap and the test would prove nothing.
  std::promise<void> first_closed;
  std::promise<bool> second_made;
  auto closed = first_closed.get_future().share();
  // -2 means the second drawing was not reached, as distinct from the -1 of a drawing that failed.
  // Both results are written by the second thread and read after its join, so they need no lock.
  int second_red = -2;
  bool display_answers = false;
  std::thread second([&] {
    auto device = create_headless_device();
    // Sent whether or not the device was made, since the first thread blocks on this answer.
    second_made.set_value(device.has_value());
    if (!device) return;
    EXPECT_EQ(draw_red(**device), 255) << "drawn before the other device closed";
    closed.wait();
    // What the GL loader asks before it looks up an entry point no draw has
    // used yet: a display terminated under the context fails it.
    EGLint api = 0;
    // The query must both succeed and name desktop OpenGL, which is what the shaders here are
    // written for.
    display_answers = eglQueryContext(eglGetCurrentDisplay(), eglGetCurrentContext(), EGL_CONTEXT_CLIENT_TYPE, &api) ==
                          EGL_TRUE &&
                      api == EGL_OPENGL_API;
    second_red = draw_red(**device);
  });
  std::thread first([&] {
    // The device is local to this block and is destroyed at its closing brace, before
    // `first_closed` is set. Moving the signal inside the block would let the second thread carry
    // on while this device is still open.
    if (second_made.get_future().get()) {
      auto device = create_headless_device();
      ASSERT_TRUE(device.has_value()) << device.error().display();
      EXPECT_EQ(draw_red(**device), 255);
    }
    first_closed.set_value();
  });
  // Both threads use locals of this test by reference, so they are joined before the results are
  // read and before those locals go away.
  first.join();
  second.join();
  EXPECT_TRUE(display_answers) << "the device left open still has its display after the other closed";
  EXPECT_EQ(second_red, 255) << "the device left open draws after the other closed";
}

}  // namespace
}  // namespace vornet::gpu
