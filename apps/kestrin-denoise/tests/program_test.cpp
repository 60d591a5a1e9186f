// The denoiser program as the viewer runs it: the command line of the Open
// Image Denoise program, PFM files in a folder, the exit status and the
// reason on standard error; and through the viewer's own child-process road,
// which finds it beside the build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "vornet-denoise/pfm.hpp"
#include "vornet-desktop/still_denoiser.hpp"
#include "kestrin_build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using vornet::denoise::Image;

constexpr std::uint32_t kW = 48, kH = 32;

// A noisy still: a lit left half and a shadowed right half on a plain floor,
// with the top rows brighter than the bottom ones, so an image turned upside
// down shows.
struct Still {
  Image colour{kW, kH, {}}, albedo{kW, kH, {}}, normal{kW, kH, {}};
  explicit Still(std::uint32_t w = kW, std::uint32_t h = kH) {
    colour = albedo = normal = Image{w, h, std::vector<float>(std::size_t{w} * h * 3)};
    std::mt19937 random(11);
    std::normal_distribution<float> noise(1.0f, 0.3f);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = (std::size_t{y} * w + x) * 3;
        const float light = (x < w / 2 ? 2.0f : 0.4f) * (y < h / 4 ? 1.5f : 1.0f);
        const float e = std::max(0.0f, noise(random));
        for (int c = 0; c < 3; ++c) {
          albedo.rgb[i + c] = 0.7f;
          colour.rgb[i + c] = 0.7f * light * e;
        }
        normal.rgb[i + 2] = 1.0f;
      }
  }
};

std::string bytes(const fs::path& p) {
  auto v = kit::read_file(p);
  return {v.begin(), v.end()};
}

void write_bytes(const fs::path& p, const std::string& text) {
  ASSERT_TRUE(kit::write_file(p, std::vector<unsigned char>(text.begin(), text.end())));
}

// The PFM text of an image, in either byte order.
std::string pfm(const Image& image, bool big_endian = false) {
  std::string out = "PF\n" + std::to_string(image.width) + " " + std::to_string(image.height) +
                    (big_endian ? "\n1.0\n" : "\n-1.0\n");
  for (std::uint32_t r = image.height; r-- > 0;)
    for (std::size_t i = 0; i < std::size_t{image.width} * 3; ++i) {
      std::uint32_t bits = std::bit_cast<std::uint32_t>(image.rgb[std::size_t{r} * image.width * 3 + i]);
      if (big_endian) bits = __builtin_bswap32(bits);
      char b[4];
      std::memcpy(b, &bits, 4);
      out.append(b, 4);
    }
  return out;
}

struct Folder {
  kit::TempDir dir{"kestrin-denoise"};
  fs::path colour = dir / "color.pfm", albedo = dir / "albedo.pfm", normal = dir / "normal.pfm",
           output = dir / "filtered.pfm";
  explicit Folder(const Still& still = Still()) {
    write_bytes(colour, pfm(still.colour));
    write_bytes(albedo, pfm(still.albedo));
    write_bytes(normal, pfm(still.normal));
  }
  [[nodiscard]] std::vector<std::string> command() const {
    return {KESTRIN_DENOISE_EXE, "-d", "cpu", "-q", "high", "--hdr", colour.string(), "--alb", albedo.string(),
            "--nrm", normal.string(), "-o", output.string()};
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Mean and spread of the green channel over columns [x0, x1).
std::pair<double, double> stats(const Image& image, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                std::uint32_t y1) {
  double sum = 0, squares = 0;
  int n = 0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const double v = image.rgb[(std::size_t{y} * image.width + x) * 3 + 1];
      sum += v;
      squares += v * v;
      ++n;
    }
  const double mean = sum / n;
  return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean))};
}

TEST(DenoiseProgram, WritesASmootherPictureTheRightWayUp) {
  for (bool big_endian : {false, true}) {
    const Still still;
    Folder f(still);
    write_bytes(f.colour, pfm(still.colour, big_endian));
    auto run = kit::run_process(f.command());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The viewer reads exactly this header back.
    EXPECT_EQ(bytes(f.output).substr(0, 14), "PF\n48 32\n-1.0\n");
    EXPECT_EQ(bytes(f.output).size(), 14 + std::size_t{kW} * kH * 12);
    auto out = vornet::denoise::read_pfm(f.output);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->width, kW);
    ASSERT_EQ(out->height, kH);
    const auto lit_before = stats(still.colour, 2, 22, 10, 30), lit_after = stats(*out, 2, 22, 10, 30);
    EXPECT_LT(lit_after.second, lit_before.second / 2) << "big-endian " << big_endian;
    EXPECT_NEAR(lit_after.first, lit_before.first, 0.1 * lit_before.first);
    // The bright top rows are still at the top, the shadow still on the right.
    EXPECT_GT(stats(*out, 2, 22, 0, 6).first, 1.3 * lit_after.first);
    EXPECT_LT(stats(*out, 26, 46, 10, 30).first, 0.3 * lit_after.first);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"albedo.pfm", "color.pfm", "filtered.pfm", "normal.pfm"}));
  }
}

TEST(DenoiseProgram, RefusesWhatItCannotUseAndWritesNothing) {
  const std::string good = pfm(Still().colour);
  const std::string header = "PF\n48 32\n-1.0\n";
  std::string nan_colour = good, infinite_normal = pfm(Still().normal);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::memcpy(nan_colour.data() + header.size() + 12 * 100 + 4, &nan, 4);
  std::memcpy(infinite_normal.data() + header.size() + 8, &inf, 4);
  // Arguments changed from the viewer's command line.
  using Edit = std::function<void(std::vector<std::string>&)>;
  auto set = [](std::string option, std::string value) -> Edit {
    return [=](std::vector<std::string>& a) { *(std::find(a.begin(), a.end(), option) + 1) = value; };
  };
  auto drop = [](std::string option) -> Edit {
    return [=](std::vector<std::string>& a) {
      auto at = std::find(a.begin(), a.end(), option);
      a.erase(at, at + 2);
    };
  };
  struct Case {
    const char* what;
    const char* file;  // which input to replace, if any
    std::string bytes;
    Edit edit;
    int exit_code;
    const char* message;  // part of the reason on standard error
  };
  const Case cases[] = {
      {"albedo of another size", "albedo.pfm", pfm(Still(40, 32).albedo), {}, 1,
       "albedo.pfm: 40 x 32 pixels, but the colour image has 48 x 32"},
      {"normal of another height", "normal.pfm", pfm(Still(48, 31).normal), {}, 1, "48 x 31 pixels"},
      {"a row short", "color.pfm", good.substr(0, good.size() - 48 * 12), {}, 1,
       "color.pfm: the file ends before its last row"},
      {"a byte short", "color.pfm", good.substr(0, good.size() - 1), {}, 1, "the file ends before its last row"},
      {"only a header", "albedo.pfm", header, {}, 1, "the file ends before its last row"},
      {"a byte too many", "color.pfm", good + "x", {}, 1, "1 bytes follow the last row"},
      {"a NaN colour", "color.pfm", nan_colour, {}, 1,
       "color.pfm: pixel 4, 29 (from the top left) holds a value that is not finite"},
      {"an infinite normal", "normal.pfm", infinite_normal, {}, 1, "normal.pfm: pixel 0, 31"},
      {"greyscale", "color.pfm", "Pf\n48 32\n-1.0\n" + std::string(48 * 32 * 4, '\0'), {}, 1, "greyscale"},
      {"two blanks in the size", "color.pfm", "PF\n48  32\n-1.0\n" + good.substr(header.size()), {}, 1,
       "the width and height must be whole numbers"},
      {"no width", "color.pfm", "PF\n0 32\n-1.0\n", {}, 1, "whole numbers from 1 to 65536"},
      {"scale 0", "color.pfm", "PF\n48 32\n0\n" + good.substr(header.size()), {}, 1, "nonzero number"},
      {"not a PFM", "color.pfm", "P6\n48 32\n255\n", {}, 1, "not a colour portable float map"},
      {"an empty file", "color.pfm", "", {}, 1, "not a colour portable float map"},
      {"a missing input", nullptr, "", set("--alb", "/nonexistent/albedo.pfm"), 1,
       "/nonexistent/albedo.pfm: No such file or directory"},
      {"a folder as input", nullptr, "", set("--nrm", "/"), 1, "/: not a regular file"},
      {"another device", nullptr, "", set("-d", "gpu"), 2, "-d gpu is not supported; only cpu is"},
      {"another quality", nullptr, "", set("-q", "fast"), 2, "-q fast is not supported; only high is"},
      {"an unknown option", nullptr, "", [](auto& a) { a.insert(a.begin() + 1, {"--ldr", "x.pfm"}); }, 2,
       "unknown option --ldr"},
      {"a value missing", nullptr, "", [](auto& a) { a.pop_back(); }, 2, "-o needs a value"},
      {"no normal", nullptr, "", drop("--nrm"), 2, "--nrm is required"},
      {"colour twice", nullptr, "", [](auto& a) { a.insert(a.end(), {"--hdr", a[6]}); }, 2, "--hdr is given twice"},
  };
  for (const auto& c : cases) {
    Folder f;
    auto command = f.command();
    if (c.file != nullptr) write_bytes(f.dir / c.file, c.bytes);
    if (c.edit) c.edit(command);
    auto run = kit::run_process(command);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.rfind("oidnDenoise: ", 0), 0u) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(f.names(), (std::vector<std::string>{"albedo.pfm", "color.pfm", "normal.pfm"})) << c.what;
  }
}

TEST(DenoiseProgram, NeverReplacesAnExistingOutput) {
  Folder f;
  write_bytes(f.output, "mine");
  auto run = kit::run_process(f.command());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("filtered.pfm: already exists; name a new file"), std::string::npos) << run.err;
  EXPECT_EQ(bytes(f.output), "mine");
  // Naming an input as the output is the same case.
  auto onto_input = f.command();
  onto_input.back() = f.colour.string();
  const std::string colour = bytes(f.colour);
  EXPECT_EQ(kit::run_process(onto_input).exit_code, 1);
  EXPECT_EQ(bytes(f.colour), colour);
  // An output in a folder that does not exist.
  auto nowhere = f.command();
  nowhere.back() = (f.dir / "missing" / "filtered.pfm").string();
  auto missing = kit::run_process(nowhere);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
  EXPECT_EQ(f.names(), (std::vector<std::string>{"albedo.pfm", "color.pfm", "filtered.pfm", "normal.pfm"}));
}

// Files that are not plain: a FIFO as an input is refused at once instead of
// waiting for a writer that never comes, and any output name the folder
// allows is written, the longest ones included.
TEST(DenoiseProgram, ReadsOnlyRegularFilesAndWritesAnyAllowedName) {
  struct Case {
    const char* what;
    const char* fifo;            // the input replaced by a FIFO, if any
    std::size_t output_name = 0;  // the output's name length in bytes, if not the usual
    int exit_code;
    const char* message;  // part of the reason, when it fails
  };
  const Case cases[] = {
      {"a FIFO as colour", "color.pfm", 0, 1, "color.pfm: not a regular file"},
      {"a FIFO as normal", "normal.pfm", 0, 1, "normal.pfm: not a regular file"},
      {"a 249-byte output name", nullptr, 249, 0, ""},
      {"a 255-byte output name", nullptr, 255, 0, ""},
      {"a 256-byte output name", nullptr, 256, 1, "File name too long"},
  };
  for (const auto& c : cases) {
    Folder f;
    auto command = f.command();
    if (c.fifo != nullptr) {
      fs::remove(f.dir / c.fifo);
      ASSERT_EQ(::mkfifo((f.dir / c.fifo).c_str(), 0600), 0) << c.what;
    }
    fs::path output = f.output;
    if (c.output_name != 0) output = f.dir / (std::string(c.output_name - 4, 'n') + ".pfm");
    command.back() = output.string();
    auto run = kit::run_process(command, {}, std::chrono::seconds(20));
    EXPECT_FALSE(run.timed_out) << c.what;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what << ": " << run.err;
    if (c.exit_code != 0) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
      std::error_code ec;
      EXPECT_FALSE(fs::exists(output, ec)) << c.what;
      EXPECT_EQ(f.names().size(), 3u) << c.what << ": nothing is left beside the inputs";
      continue;
    }
    auto out = vornet::denoise::read_pfm(output);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error();
    EXPECT_EQ(out->width, kW) << c.what;
    // Nothing but the inputs and the output is left in the folder.
    EXPECT_EQ(f.names().size(), 4u) << c.what;
  }
}

// The viewer's road: the denoiser found beside the build tree (this test
// program lives in the build tree's tests/ folder, as bin/kestrin does in
// bin/), the guides written to a scratch folder, the program run as a child
// and its output read back and checked.
TEST(DenoiseProgram, TheViewerFindsAndRunsIt) {
  namespace still = vornet::desktop::still;
  kit::IsolatedHome home;
  fs::create_directories(home.tmp());
  kit::ScopedEnv unset(still::kOidnVariable, std::nullopt);
  const auto found = still::executable();
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(fs::equivalent(*found, KESTRIN_DENOISE_EXE)) << *found;
  ASSERT_TRUE(still::still_denoiser().has_value());
  const Still s;
  std::atomic<bool> cancel{false};
  auto out = still::denoise({kW, kH, s.colour.rgb, std::span<const float>(s.albedo.rgb),
                             std::span<const float>(s.normal.rgb)},
                            cancel);
  ASSERT_TRUE(out.has_value()) << out.error();
  const Image denoised{kW, kH, std::move(*out)};
  EXPECT_LT(stats(denoised, 2, 22, 10, 30).second, stats(s.colour, 2, 22, 10, 30).second / 2);
  EXPECT_GT(stats(denoised, 2, 22, 0, 6).first, 1.3 * stats(denoised, 2, 22, 10, 30).first);
  EXPECT_TRUE(fs::is_empty(home.tmp())) << "the scratch folder is left";
  // A program the user names wins over the viewer's own.
  kit::TempDir other;
  const fs::path named = other / "oidnDenoise";
  fs::copy_file(KESTRIN_DENOISE_EXE, named);
  kit::ScopedEnv chosen(still::kOidnVariable, named.string());
  EXPECT_EQ(still::executable(), named);
}

}  // namespace
