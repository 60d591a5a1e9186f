// The still denoiser on three sample models at 800 x 500. Each is traced
// with 64 samples per pixel and finished as the viewer finishes a still with
// denoising on: the guides go to the denoiser program as PFM files in a
// scratch folder and the result is read back. Both the raw and the denoised
// picture are compared with a 4,096-sample trace of the same view (PSNR of
// the display pictures, dB), and the denoiser's time, files and child process
// included, is printed next to the time the 64 samples took in the same run.
// The pictures are written to bench-output/denoise in the build tree; the
// reference trace is kept there and reused while the 64-sample trace of the
// scene comes out the same, and so are the 64-sample colour and its albedo
// and normal guides, on which the filter can be tried again alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "still_kit.hpp"
#include "still/trace_job.hpp"
#include "vornet-denoise/filter.hpp"
#include "vornet-denoise/pfm.hpp"
#include "vornet-image/png.hpp"
#include "vornet-desktop/still_denoiser.hpp"
#include "vornet-render/skp_scene.hpp"
#include "vornet-render/still/hdr.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet::render;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 800, kHeight = 500;
constexpr std::uint32_t kSamples = 64, kReferenceSamples = 4096;

// Each model seen from the south-east above, the camera moved towards the
// target by `zoom` of the way so that the model fills the picture.
struct Scene {
  const char* name;
  const char* file;
  float zoom;
};
constexpr Scene kScenes[] = {
    {"2021_lc", "skp/2021_lc.skp", 0.45f},
    {"tiny_house", "skp-extra/opentinyhome-nano.skp", 0.2f},
    {"live_component", "skp/LiveComponent.skp", 0.25f},
};

fs::path output_dir() {
  fs::path dir = fs::path(KESTRIN_BUILD_DIR) / "bench-output" / "denoise";
  fs::create_directories(dir);
  return dir;
}

still::Options options() {
  still::Options o;
  o.width = kWidth;
  o.height = kHeight;
  o.samples = kSamples;
  o.max_bounces = 6;
  o.denoise = true;
  return o;
}

struct Traced {
  std::vector<std::uint8_t> readback;
  double seconds = 0;  // tracing alone, the scene built
};

std::optional<Traced> trace(const std::shared_ptr<const ModelScene>& scene, const still::View& view,
                            std::uint32_t samples) {
  still::TraceJob::Setup setup;
  setup.scene = {scene, {}, true, still::appearance_materials(scene)};
  setup.view = view;
  setup.width = kWidth;
  setup.height = kHeight;
  setup.samples = samples;
  setup.guides = true;
  auto job = still::TraceJob::start(std::move(setup));
  if (!job) return std::nullopt;
  auto wait = [&](auto done) {
    while (!done() && !job->failure()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !job->failure();
  };
  if (!wait([&] { return job->scene_ready(); })) return std::nullopt;
  const auto start = Clock::now();
  if (!wait([&] { return job->completed() >= samples; })) return std::nullopt;
  Traced out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::optional<std::vector<std::uint8_t>> readback;
  if (!wait([&] { return (readback = job->take_readback()).has_value(); })) return std::nullopt;
  out.readback = std::move(*readback);
  return out;
}

std::optional<still::Finished> finish(const std::vector<std::uint8_t>& readback, const still::Denoiser* denoiser) {
  std::atomic<bool> cancel{false};
  auto done = still::finish(readback, options(), denoiser, cancel);
  return done ? std::optional(std::move(*done)) : std::nullopt;
}

std::vector<std::uint8_t> display(const still::Finished& f, bool denoised) {
  std::atomic<bool> cancel{false};
  auto shown = still::render(f.images, {0, 0, 0, 0, denoised}, cancel, 0);
  return shown ? *shown->pixels : std::vector<std::uint8_t>{};
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;  // alpha
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  return sum > 0 ? 10 * std::log10(255.0 * 255.0 / (sum / double(n))) : 99.0;
}

void save_png(const fs::path& path, const std::vector<std::uint8_t>& rgba, std::uint32_t w = kWidth,
              std::uint32_t h = kHeight) {
  auto png = vornet::image::encode_png(rgba, w, h, 4);
  if (png)
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

// The raw, denoised and reference pictures side by side, twice enlarged,
// over the 256 x 200 window where the raw picture is furthest from the
// reference: where the noise was worst, and edges and texture show.
void save_side_by_side(const fs::path& path, const std::vector<std::uint8_t>& raw,
                       const std::vector<std::uint8_t>& denoised, const std::vector<std::uint8_t>& truth) {
  constexpr std::uint32_t kCropW = 256, kCropH = 200, kStep = 16;
  double worst = -1;
  std::uint32_t cx = 0, cy = 0;
  for (std::uint32_t y = 0; y + kCropH <= kHeight; y += kStep)
    for (std::uint32_t x = 0; x + kCropW <= kWidth; x += kStep) {
      double sum = 0;
      for (std::uint32_t j = y; j < y + kCropH; j += 2)
        for (std::uint32_t i = x; i < x + kCropW; i += 2)
          for (int c = 0; c < 3; ++c) {
            const std::size_t at = (std::size_t{j} * kWidth + i) * 4 + c;
            const double d = double(raw[at]) - double(truth[at]);
            sum += d * d;
          }
      if (sum > worst) worst = sum, cx = x, cy = y;
    }
  const std::uint32_t w = kCropW * 2 * 3 + 8, h = kCropH * 2;
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 255);
  const std::vector<std::uint8_t>* pictures[] = {&raw, &denoised, &truth};
  for (int k = 0; k < 3; ++k)
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < kCropW * 2; ++x) {
        const std::size_t from = (std::size_t{cy + y / 2} * kWidth + cx + x / 2) * 4;
        const std::size_t to = (std::size_t{y} * w + k * (kCropW * 2 + 4) + x) * 4;
        std::memcpy(&out[to], &(*pictures[k])[from], 4);
      }
  save_png(path, out, w, h);
}

bool same_file(const fs::path& path, const std::vector<float>& rgb) {
  auto kept = vornet::denoise::read_pfm(path);
  return kept && kept->rgb.size() == rgb.size() && std::memcmp(kept->rgb.data(), rgb.data(), rgb.size() * 4) == 0;
}

void save_pfm(const fs::path& path, const std::vector<float>& rgb) {
  std::error_code ec;
  fs::remove(path, ec);
  (void)vornet::denoise::write_new_pfm(path, {kWidth, kHeight, rgb});
}

// The 4,096-sample colour of the view, traced anew unless the kept one was
// traced from the same 64-sample picture.
std::optional<still::Finished> reference(const Scene& s, const std::shared_ptr<const ModelScene>& scene,
                                         const still::View& view, const still::Finished& raw) {
  const fs::path dir = output_dir();
  const fs::path kept_raw = dir / (std::string(s.name) + "-raw-64.pfm");
  const fs::path kept = dir / (std::string(s.name) + "-reference-4096.pfm");
  if (same_file(kept_raw, *raw.images.colour)) {
    if (auto image = vornet::denoise::read_pfm(kept)) {
      still::Finished f;
      f.images = {kWidth, kHeight, std::make_shared<const still::Radiance>(std::move(image->rgb)), nullptr};
      return f;
    }
  }
  auto traced = trace(scene, view, kReferenceSamples);
  if (!traced) return std::nullopt;
  auto f = finish(traced->readback, nullptr);
  if (!f) return std::nullopt;
  save_pfm(kept, *f->images.colour);
  save_pfm(kept_raw, *raw.images.colour);
  return f;
}

void BM_DenoisedStill(benchmark::State& state) {
  const Scene& s = kScenes[state.range(0)];
  state.SetLabel(s.name);
  auto scene = load_skp_scene(fs::path(KESTRIN_SAMPLES_DIR) / s.file);
  if (!scene) return state.SkipWithError("sample unavailable");
  ModelCamera camera = ModelCamera::looking_at((*scene)->bounds);
  for (int k = 0; k < 3; ++k) camera.eye[k] += (camera.target[k] - camera.eye[k]) * s.zoom;
  auto bridge = still_kit::bridge_for(*scene, camera, kWidth, kHeight);
  const still::View view = still::view_from_model(bridge, options(), (*scene)->scale);
  auto program = vornet::desktop::still::still_denoiser();
  if (!program) return state.SkipWithError("no denoiser program beside the build tree");
  double denoise_seconds = 0, filter_seconds = 0;
  struct {
    std::vector<float> albedo, normal;
  } guides;
  still::Denoiser timed = [&](const still::Hdr& hdr, const std::atomic<bool>& cancel)
      -> std::expected<still::Radiance, std::string> {
    vornet::desktop::still::DenoiseInput input{hdr.width, hdr.height, hdr.colour, std::span<const float>(*hdr.albedo),
                                               std::span<const float>(*hdr.normal)};
    guides = {*hdr.albedo, *hdr.normal};
    const auto start = Clock::now();
    auto out = (*program)(input, cancel);
    denoise_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The filter alone, in this process, for the share the files and the child take.
    const auto filter_start = Clock::now();
    auto in_process = vornet::denoise::filter({hdr.width, hdr.height, hdr.colour, *hdr.albedo, *hdr.normal});
    filter_seconds = std::chrono::duration<double>(Clock::now() - filter_start).count();
    benchmark::DoNotOptimize(in_process);
    return out;
  };
  for (auto _ : state) {
    auto traced = trace(*scene, view, kSamples);
    if (!traced) return state.SkipWithError("the trace failed");
    auto finished = finish(traced->readback, &timed);
    if (!finished || !finished->images.denoised)
      return state.SkipWithError(finished && finished->denoise_failure ? finished->denoise_failure->c_str()
                                                                       : "finishing failed");
    auto ref = reference(s, *scene, view, *finished);
    if (!ref) return state.SkipWithError("the reference trace failed");
    const auto raw = display(*finished, false), denoised = display(*finished, true), truth = display(*ref, false);
    const fs::path dir = output_dir();
    // The guides beside the kept 64-sample colour: with them and the
    // reference the filter can be tried again without tracing.
    if (finished->images.denoised) {
      save_pfm(dir / (std::string(s.name) + "-albedo-64.pfm"), guides.albedo);
      save_pfm(dir / (std::string(s.name) + "-normal-64.pfm"), guides.normal);
    }
    save_png(dir / (std::string(s.name) + "-raw.png"), raw);
    save_png(dir / (std::string(s.name) + "-denoised.png"), denoised);
    save_png(dir / (std::string(s.name) + "-reference.png"), truth);
    save_side_by_side(dir / (std::string(s.name) + "-side-by-side.png"), raw, denoised, truth);
    state.counters["raw_psnr_db"] = psnr(raw, truth);
    state.counters["denoised_psnr_db"] = psnr(denoised, truth);
    state.counters["gain_db"] = psnr(denoised, truth) - psnr(raw, truth);
    state.counters["trace64_s"] = traced->seconds;
    state.counters["denoise_s"] = denoise_seconds;
    state.counters["filter_s"] = filter_seconds;
    state.counters["denoise_per_trace"] = denoise_seconds / traced->seconds;
  }
}
BENCHMARK(BM_DenoisedStill)
    ->DenseRange(0, std::size(kScenes) - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
