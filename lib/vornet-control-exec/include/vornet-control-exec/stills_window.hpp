#pragma once
// Control stills in the window: the still renderer as the control execution
// sees it (the window host adapts the renderer's still to it; tests fake it),
// and the still job an agent starts, watches, cancels and fetches as a PNG.
// The job shares the one still renderer with the still dialog.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vornet-control-exec/still.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/options.hpp"

namespace vornet::control::exec::still {

// What the still renderer is doing this frame.
struct Condition {
  bool stopping = false;   // a close or failure is being carried out
  bool retiring = false;   // a closed still's memory is still held
  bool pending = false;    // options wait to be taken up
  bool failed = false;     // a failure is recorded
  bool job = false;        // a render job exists
  bool preparing = false;  // its scene is being built (no sample yet)
  bool worker = false;     // finishing runs
  bool finished = false;   // a finished result is present
  std::uint32_t progress = 0, total = 0;
};

// A finished still: RGBA8 rows, top first, shared with the renderer; whether
// it is the denoised picture, and when denoising was asked for and failed,
// the denoiser's reason (the picture is then the raw one).
struct Image {
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  bool denoised = false;
  std::optional<std::string> denoise_failure{};
};

// The renderer brings the frames its own changes need (its threads wake the
// window when they end); the job asks for none while it renders.
class Renderer {
 public:
  virtual ~Renderer() = default;
  [[nodiscard]] virtual Condition condition() const = 0;
  // 0 ready; 1 the device cannot trace; 2 no resident presented model; 3 a drawing or cut is shown.
  [[nodiscard]] virtual std::uint8_t availability() const = 0;
  // The recorded failure's readable text.
  [[nodiscard]] virtual std::optional<std::string> failure_text() const = 0;
  [[nodiscard]] virtual bool denoiser_available() const = 0;
  // Starts a still (with the denoiser when `options.denoise`), or the refusal.
  virtual std::expected<void, std::string> start(const Options& options) = 0;
  virtual void close() = 0;
  [[nodiscard]] virtual std::optional<Image> finished() const = 0;
  // A thread-safe wake of the window, which the PNG encoder calls once it is
  // done; without one the job is looked at every 16 ms while it encodes.
  [[nodiscard]] virtual std::function<void()> wake() const { return {}; }
};

inline constexpr std::string_view kBusy = "A still render is already active; wait or close the desktop preview";
inline constexpr std::string_view kUnknownJob = "Unknown or expired still job";

// What became of the denoising a job asked for, once its picture is taken.
struct Denoised {
  bool denoised = false;
  std::optional<std::string> failure{};
};

namespace stage {
struct Rendering {};
struct Encoding {
  Receiver<std::expected<std::string, std::string>> result;
  Denoised denoised;
};
struct Ready {
  std::string png_base64;
  Denoised denoised;
};
struct Failed {
  std::string detail;
};
struct Canceled {};
}  // namespace stage
using Stage = std::variant<stage::Rendering, stage::Encoding, stage::Ready, stage::Failed, stage::Canceled>;

struct Job {
  std::uint64_t id = 0;
  Stage stage;
  Options options;
  nlohmann::json state;  // the state when the job started
  std::uint64_t operation = 0;
};

struct Automation {
  std::optional<endpoint::Pending> pending;
  std::optional<Job> job;
  std::uint64_t next_job = 0;
};

// The options after defaults: absent members take the capabilities' values,
// denoising follows whether a denoiser exists.
Options filled(const StillOptions& given, bool denoiser_available);
// The status text and sample count of a job in stage rendering.
std::pair<std::string_view, std::uint32_t> rendering_status(const Condition& c, const Options& options);
// Starts the "kestrin-still-png" thread: the image as an sRGB PNG in base64,
// or the writer's error text, then `wake` (when given). False when the
// thread cannot start.
bool start_encoding(Sender<std::expected<std::string, std::string>> sender, Image image,
                    std::function<void()> wake = {});

}  // namespace vornet::control::exec::still
