// Control stills in the window: a still request waits in its slot until the
// host's still step, which first advances the agent's job on the still
// renderer and then answers the request in the same frame.
#include <fmt/core.h>

#include "vornet-control-exec/stills_window.hpp"

#include <cmath>
#include <tuple>

#include "control_state.hpp"
#include "vornet-control-exec/control.hpp"
#include "vornet-base/base64.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-desktop/still_denoiser.hpp"

namespace vornet::control::exec {

namespace still {

Options filled(const StillOptions& given, bool denoiser_available) {
  Options o;
  if (given.size) {
    o.width = (*given.size)[0];
    o.height = (*given.size)[1];
  }
  o.samples = given.samples.value_or(o.samples);
  o.denoise = given.denoise.value_or(denoiser_available);
  o.exposure = given.exposure.value_or(o.exposure);
  o.max_bounces = given.max_bounces.value_or(o.max_bounces);
  o.sky_light = given.sky_light.value_or(o.sky_light);
  o.indirect_light = given.indirect_light.value_or(o.indirect_light);
  o.sun_strength = given.sun_strength.value_or(o.sun_strength);
  o.sun_softness = given.sun_softness.value_or(o.sun_softness);
  o.shadows = given.shadows.value_or(o.shadows);
  o.midtones = given.midtones.value_or(o.midtones);
  o.highlights = given.highlights.value_or(o.highlights);
  o.white_balance = given.white_balance.value_or(o.white_balance);
  return o;
}

std::pair<std::string_view, std::uint32_t> rendering_status(const Condition& c, const Options& options) {
  if (c.stopping || c.preparing || c.failed || !c.job) return {"preparing", 0};
  if (c.worker) {
    if (c.finished) return {"preparing", 0};
    return {options.denoise ? "denoising" : "finishing", options.samples};
  }
  if (c.finished) return {"preparing", 0};
  if (c.progress >= c.total) return {"finishing", options.samples};
  if (c.progress == 0) return {"preparing", 0};
  return {"rendering", c.progress};
}

bool start_encoding(Sender<std::expected<std::string, std::string>> sender, Image image, std::function<void()> wake) {
  auto body = [sender = std::move(sender), image = std::move(image), wake = std::move(wake)]() mutable {
    std::expected<std::string, std::string> result;
    if (!image.rgba) {
      result = std::unexpected(std::string("The finished still has no pixels"));
    } else if (auto png = desktop::still::encode_still_png(image.width, image.height, *image.rgba)) {
      result = base64_encode(*png);
    } else {
      result = std::unexpected(png.error());
    }
    (void)sender.try_send(std::move(result));  // the job may be gone
    image.rgba.reset();
    if (wake) wake();
  };
  auto handle = spawn_named("kestrin-still-png", std::move(body));
  // A thread that could not start reports a panic at once; a running one is detached.
  return !(handle.is_finished() && !handle.join());
}

}  // namespace still

namespace stills_window_detail {

namespace stage = still::stage;
using still::Condition;
using still::Job;
using still::Renderer;

// Advances the job on the renderer (step A).
void advance_job(Job& job, Renderer& renderer) {
  if (std::holds_alternative<stage::Rendering>(job.stage)) {
    const Condition c = renderer.condition();
    if (c.stopping) return;
    if (c.failed) {
      job.stage = stage::Failed{renderer.failure_text().value_or("The still failed")};
      renderer.close();
      return;
    }
    if (c.preparing) return;
    if (!c.job || c.worker || !c.finished) return;
    auto image = renderer.finished();
    if (!image) return;
    still::Denoised denoised{image->denoised, image->denoise_failure};
    auto channel = bounded_channel<std::expected<std::string, std::string>>(1);
    if (still::start_encoding(std::move(channel.sender), std::move(*image), renderer.wake())) {
      job.stage = stage::Encoding{std::move(channel.receiver), std::move(denoised)};
    } else {
      job.stage = stage::Failed{std::string(kThreadNotStarted)};
    }
    renderer.close();
    return;
  }
  if (auto* encoding = std::get_if<stage::Encoding>(&job.stage)) {
    auto got = encoding->result.try_recv();
    if (!got) {
      if (got.error() != ChannelError::Empty) job.stage = stage::Failed{"PNG encoder stopped"};
      return;
    }
    if (*got) job.stage = stage::Ready{std::move(**got), std::move(encoding->denoised)};
    else job.stage = stage::Failed{std::move(got->error())};
  }
}

// Whether the picture is denoised, and when asked denoising failed, why: the
// asked "denoise" alone would call a raw picture denoised.
void add_denoised(nlohmann::json& extra, const still::Denoised& d) {
  extra["denoised"] = d.denoised;
  if (d.failure) extra["denoise_detail"] = *d.failure;
}

nlohmann::json status_of(const Job& job, const Renderer& renderer, bool image) {
  std::string_view text;
  std::uint32_t samples = 0;
  nlohmann::json extra = nlohmann::json::object();
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, stage::Rendering>) {
          std::tie(text, samples) = still::rendering_status(renderer.condition(), job.options);
        } else if constexpr (std::is_same_v<T, stage::Encoding>) {
          text = "encoding";
          samples = job.options.samples;
          add_denoised(extra, s.denoised);
        } else if constexpr (std::is_same_v<T, stage::Ready>) {
          text = "ready";
          samples = job.options.samples;
          add_denoised(extra, s.denoised);
          if (image) {
            extra["png_base64"] = s.png_base64;
            extra["state"] = job.state;
          }
        } else if constexpr (std::is_same_v<T, stage::Failed>) {
          text = "failed";
          extra["detail"] = s.detail;
        } else {
          text = "canceled";
        }
      },
      job.stage);
  auto out = still::job_status(job.id, text, samples, job.options);
  out.update(extra);
  return out;
}

constexpr std::string_view kAvailability[] = {
    "", still::kNoRayTracing, "Still export requires a resident model",
    "Clear the drawing overlay or section cut before exporting a still"};

}  // namespace stills_window_detail

void Control::park_still(Pending pending, Host& host) {
  if (!state_->still_) state_->still_ = std::make_shared<still::Automation>();
  // A displaced request gets no reply; its client sees the endpoint's failure.
  state_->still_->pending = std::move(pending);
  if (host.repaint) host.repaint(std::chrono::milliseconds(0));
}

nlohmann::json Control::serve_still(const Pending& pending, still::Renderer& renderer) {
  namespace stage = still::stage;
  using stills_window_detail::status_of;
  auto refuse = [&](std::string_view detail) { return error(ErrorBody::make(ErrorCode::StillRejected, detail)); };
  const Request& request = pending.request;
  if (auto valid = validate(request); !valid) return refuse(valid.error());
  if (pending.deadline < Clock::now()) return refuse("Still request expired before dispatch");
  auto& job = state_->still_->job;
  const Command& command = request.command;
  if (command.op == Op::StillStatus || command.op == Op::StillCancel) {
    const auto* id = command.get<std::uint64_t>("job");
    if (!job || !id || *id != job->id) return refuse(still::kUnknownJob);
    if (command.op == Op::StillCancel) {
      if (!std::holds_alternative<stage::Rendering>(job->stage))
        return refuse("Only an active still render can be canceled");
      renderer.close();
      job->stage = stage::Canceled{};
      auto out = status_of(*job, renderer, false);
      out["operation"] = job->operation;
      return envelope(std::move(out));
    }
    const auto* image = command.get<bool>("image");
    auto out = status_of(*job, renderer, image && *image);
    out["operation"] = job->operation;
    return envelope(std::move(out));
  }
  // render_still
  const still::Condition c = renderer.condition();
  const bool encoding = job && std::holds_alternative<stage::Encoding>(job->stage);
  // A closed still whose memory is still held is the renderer's to refuse:
  // it says so in its own words.
  if (c.stopping || c.preparing || c.failed || c.job || c.pending || encoding) return refuse(still::kBusy);
  const auto* id = command.get<std::uint64_t>("operation");
  auto it = id ? state_->operations_.find(*id) : state_->operations_.end();
  if (it == state_->operations_.end() || it->second.status != OperationStatus::Settled || it->second.revision != state_->revision_)
    return refuse("Still export requires a current settled operation: " + not_current(id));
  if (const std::uint8_t a = renderer.availability(); a != 0)
    return refuse(stills_window_detail::kAvailability[std::min<std::uint8_t>(a, 3)]);
  const auto* given = command.get<StillOptions>("options");
  const still::Options options = still::filled(given ? *given : StillOptions{}, renderer.denoiser_available());
  if (auto started = renderer.start(options); !started) return refuse(started.error());
  still::Job made;
  made.id = ++state_->still_->next_job;
  made.stage = stage::Rendering{};
  made.options = options;
  made.state = state_->last_snapshot_;
  made.operation = *id;
  job = std::move(made);
  return envelope(still::job_status(job->id, "preparing", 0, options));
}

void Control::advance_still(still::Renderer& renderer, const std::function<void(std::chrono::milliseconds)>& repaint) {
  namespace stage = still::stage;
  if (!state_->still_) return;
  if (state_->still_->job) stills_window_detail::advance_job(*state_->still_->job, renderer);
  if (auto pending = std::exchange(state_->still_->pending, std::nullopt))
    (void)pending->reply.try_send(compact(serve_still(*pending, renderer)));
  // A rendering job moves with the frames the renderer's own changes bring,
  // and an encoding one with the encoder's wake: neither draws a frame of
  // its own unless the encoder has no way to wake the window.
  const bool encoding = state_->still_->job && std::holds_alternative<stage::Encoding>(state_->still_->job->stage);
  if (repaint && encoding && !renderer.wake()) repaint(std::chrono::milliseconds(16));
}

}  // namespace vornet::control::exec
