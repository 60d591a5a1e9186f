// The still denoiser against a fake program that honours the PFM contract,
// and the still PNG.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "kit/temp_env.hpp"
#include "vornet-image/png.hpp"
#include "vornet-desktop/export_destination.hpp"
#include "vornet-desktop/still_denoiser.hpp"
#include "kestrin_build_paths.hpp"

namespace vornet::desktop::still {
namespace {

namespace fs = std::filesystem;

struct Images {
  std::uint32_t w, h;
  std::vector<float> colour, albedo, normal;
  Images(std::uint32_t width, std::uint32_t height) : w(width), h(height) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2, 50);
    for (auto* v : {&colour, &albedo, &normal}) {
      v->resize(std::size_t{w} * h * 3);
      for (auto& x : *v) x = value(random);
    }
    colour[1] = 1e-41f;  // a denormal survives too
  }
  [[nodiscard]] DenoiseInput input() const { return {w, h, colour, std::span<const float>(albedo), std::span<const float>(normal)}; }
};

struct Fixture {
  kit::IsolatedHome home;
  kit::ScopedEnv program{kOidnVariable, std::string(FAKE_OIDN_PATH)};
  std::atomic<bool> cancel{false};
  [[nodiscard]] bool scratch_empty() const { return fs::is_empty(home.tmp()); }
};

TEST(StillDenoiser, RoundTripIsExactAndUsesTheContract) {
  Fixture f;
  fs::create_directories(f.home.tmp());
  const fs::path log = f.home.root() / "args.txt";
  kit::ScopedEnv log_env("FAKE_OIDN_LOG", log.string());
  kit::ScopedEnv preload("LD_LIBRARY_PATH", "/nowhere");
  Images images(7, 5);
  auto out = denoise(images.input(), f.cancel);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->size(), images.colour.size());
  EXPECT_EQ(std::memcmp(out->data(), images.colour.data(), out->size() * 4), 0);
  EXPECT_TRUE(f.scratch_empty());
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "-d");
  EXPECT_EQ(lines[3], "high");
  EXPECT_EQ(lines[4], "--hdr");
  EXPECT_EQ(fs::path(lines[5]).filename(), "color.pfm");
  EXPECT_EQ(fs::path(lines[11]).filename(), "filtered.pfm");
  EXPECT_EQ(lines[13], "LD_LIBRARY_PATH=unset");
}

TEST(StillDenoiser, BadProgramsGiveTheirMessages) {
  struct Case {
    const char* mode;
    std::string message;
  };
  const Case cases[] = {
      {"fail", "Open Image Denoise exited with exit status: 3"},
      {"garbage", "Unexpected denoised HDR format"},
      {"trailing", "Unexpected trailing denoiser output"},
      {"nan", "Nonfinite denoised HDR color"},
      {"short", "failed to fill whole buffer"},
  };
  Images images(6, 4);
  for (const auto& c : cases) {
    Fixture f;
    fs::create_directories(f.home.tmp());
    kit::ScopedEnv mode("FAKE_OIDN_MODE", c.mode);
    auto out = denoise(images.input(), f.cancel);
    ASSERT_FALSE(out.has_value()) << c.mode;
    EXPECT_EQ(out.error(), c.message) << c.mode;
    EXPECT_TRUE(f.scratch_empty()) << c.mode;
  }
  Fixture f;
  fs::create_directories(f.home.tmp());
  kit::ScopedEnv mode("FAKE_OIDN_MODE", "minus1");
  EXPECT_TRUE(denoise(images.input(), f.cancel).has_value());
  DenoiseInput bare{6, 4, images.colour, std::nullopt, std::nullopt};
  EXPECT_EQ(denoise(bare, f.cancel).error(), "Missing denoising inputs");
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A program that fails says why on its standard error; its first line, made
// one readable line, follows the exit status.
TEST(StillDenoiser, AFailingProgramsReasonFollowsItsExitStatus) {
  const std::string exited = "Open Image Denoise exited with exit status: 1";
  const std::string long_reason(400, 'x');
  struct Case {
    const char* what;
    std::string written;
    std::string message;
  } cases[] = {
      {"silent", "", exited},
      {"one line", "oidnDenoise: out of memory\n", exited + ": oidnDenoise: out of memory"},
      {"the first line of several", "\n  \nError: device not found\nusage: oidnDenoise ...\n",
       exited + ": Error: device not found"},
      {"control characters", "bad\tinput\x1b[0m\r\n", exited + ": bad input [0m"},
      {"too long", long_reason, exited + ": " + long_reason.substr(0, 300) + "\u2026"},
      {"a cut inside a character", "x" + repeated("\u00e9", 200), exited + ": x" + repeated("\u00e9", 149) + "\u2026"},
  };
  Images images(6, 4);
  for (const auto& c : cases) {
    Fixture f;
    fs::create_directories(f.home.tmp());
    kit::ScopedEnv mode("FAKE_OIDN_MODE", "complain");
    kit::ScopedEnv text("FAKE_OIDN_ERROR", c.written);
    auto out = denoise(images.input(), f.cancel);
    ASSERT_FALSE(out.has_value()) << c.what;
    EXPECT_EQ(out.error(), c.message) << c.what;
    EXPECT_TRUE(f.scratch_empty()) << c.what;
  }
}

TEST(StillDenoiser, HangsEndAtTheDeadlineOrOnCancelWithNothingLeft) {
  Fixture f;
  fs::create_directories(f.home.tmp());
  kit::ScopedEnv mode("FAKE_OIDN_MODE", "hang");
  Images images(4, 4);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(denoise(images.input(), f.cancel, std::chrono::milliseconds(300)).error(), "Open Image Denoise timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_TRUE(f.scratch_empty());

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f.cancel = true;
  });
  started = std::chrono::steady_clock::now();
  auto out = denoise(images.input(), f.cancel);
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(out.error(), "Denoising canceled");
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_TRUE(f.scratch_empty());
  // The child was reaped: this process has no child left.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StillDenoiser, FindsTheProgram) {
  kit::TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir.path() / "lib" / "kestrin" / "oidn" / "bin");
  const fs::path beside = dir.path() / "lib" / "kestrin" / "oidn" / "bin" / "oidnDenoise";
  {
    kit::ScopedEnv named(kOidnVariable, "relative/oidnDenoise");
    EXPECT_FALSE(executable(dir / "bin" / "kestrin").has_value());
    std::ofstream(beside) << "x";
    EXPECT_EQ(executable(dir / "bin" / "kestrin"), beside);
  }
  {
    // A program the user names comes before the viewer's own.
    kit::ScopedEnv named(kOidnVariable, std::string(FAKE_OIDN_PATH));
    EXPECT_EQ(executable(dir / "bin" / "kestrin"), fs::path(FAKE_OIDN_PATH));
  }
  kit::ScopedEnv missing(kOidnVariable, (dir / "nothing").string());
  EXPECT_EQ(executable(dir / "bin" / "kestrin"), beside);
  EXPECT_FALSE(executable(dir / "elsewhere" / "bin" / "kestrin").has_value());
  kit::ScopedEnv unset(kOidnVariable, std::nullopt);
  EXPECT_FALSE(executable(dir / "elsewhere" / "bin" / "kestrin").has_value());
}

// Chunk names of a PNG in order, and the sRGB chunk's intent.
std::vector<std::string> chunks(const std::vector<std::uint8_t>& png, int* intent) {
  std::vector<std::string> names;
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                 (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    std::string name(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (name == "sRGB") *intent = png[at + 8];
    names.push_back(name);
    at += 12 + length;
  }
  return names;
}

TEST(StillPng, RgbaWithAnSrgbChunkAndNothingElse) {
  std::vector<std::uint8_t> rgba(64 * 64 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  auto png = encode_still_png(64, 64, rgba);
  ASSERT_TRUE(png.has_value());
  int intent = -1;
  auto names = chunks(*png, &intent);
  EXPECT_EQ(names.front(), "IHDR");
  EXPECT_EQ(names.back(), "IEND");
  EXPECT_EQ(intent, 0);
  for (const char* absent : {"gAMA", "cHRM", "iCCP", "tEXt", "pHYs"})
    EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
  auto reader = image::PngReader::open(*png, 64 << 20, image::PngOutput::AsStored);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ((*reader)->header().color, image::PngColor::Rgba);
  EXPECT_EQ((*reader)->header().bit_depth, 8);
  std::vector<std::uint8_t> back(rgba.size());
  ASSERT_TRUE((*reader)->read(back));
  EXPECT_EQ(back, rgba);
  EXPECT_FALSE(encode_still_png(64, 64, std::span(rgba).first(16383)).has_value());
}

TEST(StillPng, WrittenThroughTheExportDestination) {
  kit::TempDir dir;
  std::vector<std::uint8_t> rgba(64 * 32 * 4, 200);
  const fs::path target = dir / "still.png";
  auto destination = Destination::new_file(target);
  ASSERT_TRUE(destination.has_value());
  auto written = export_destination::write_still(*destination, [&](ExportWriter& w) {
    return encode_still_png(w, 64, 32, rgba);
  });
  ASSERT_TRUE(written.has_value());
  auto bytes = kit::read_file(target);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), *encode_still_png(64, 32, rgba));
  // An existing file is never replaced.
  EXPECT_FALSE(Destination::new_file(target).has_value());
}

}  // namespace
}  // namespace vornet::desktop::still
