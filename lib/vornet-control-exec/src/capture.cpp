// The control capture at the window's frame boundary: a parked `capture` is
// checked against its operation and the window size, the window's screenshot
// of the frame is requested, and the delivered image is checked again and
// encoded as PNG on a "vornet-capture" thread that sends the reply itself.
#include <limits>

#include <fmt/core.h>

#include "control_state.hpp"
#include "vornet-control-exec/control.hpp"
#include "vornet-base/base64.hpp"
#include "vornet-base/json.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-image/png.hpp"

namespace vornet::control::exec {

namespace {

constexpr std::uint64_t kMaxPixels = 4'000'000;
constexpr std::size_t kMaxPng = 16'777'216;

// The reply sender, taken out at most once.
struct ReplyHolder {
  std::mutex mutex;
  std::optional<Sender<endpoint::ReplyText>> sender;
  std::optional<Sender<endpoint::ReplyText>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(sender, std::nullopt);
  }
};

endpoint::ReplyText capture_error(const std::string& instance, std::uint64_t revision, ErrorCode code,
                                  std::string_view text) {
  return compact(Reply::failure(instance, revision, ErrorBody::make(code, text)).to_value());
}

std::expected<std::string, std::string> encode(const CapturedImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels > kMaxPixels || pixels > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fmt::format("Captured image exceeds four million physical pixels: it is {} x {}; make the "
                                       "window smaller with viewport",
                                       image.width, image.height));
  if (image.rgba.size() != pixels * 4) return std::unexpected(std::string("Captured image has the wrong size"));
  auto png = image::encode_png(image.rgba, image.width, image.height, 4);
  if (!png) return std::unexpected(png.error());
  if (png->size() > kMaxPng) return std::unexpected(std::string("PNG exceeds 16 MiB"));
  return base64_encode(*png);
}

}  // namespace

// The accepted capture, shared between the control and the screenshot's
// delivery; the control keeps it current while it lives.
struct Control::CaptureWatch {
  bool alive = true;
  bool in_flight = false;
  std::string observed_state;  // the compared state text
  std::uint64_t revision = 0;
  Clock::time_point deadline{};
};

void Control::finish_frame(const ScreenshotRequest& screenshot) {
  if (!state_->capture_watch_) state_->capture_watch_ = std::make_shared<CaptureWatch>();
  auto& watch = *state_->capture_watch_;
  watch.observed_state = state_->observed_text_;
  watch.revision = state_->revision_;
  state_->capture_in_flight_ = watch.in_flight;
  if (watch.in_flight) {
    // An image that does not come before the request's deadline is given up:
    // the client learns of it from its own transport deadline.
    if (watch.deadline < Clock::now()) {
      watch.alive = false;
      state_->capture_watch_.reset();
      state_->capture_in_flight_ = false;
    }
    return;
  }
  auto pending = std::exchange(state_->capture_, std::nullopt);
  if (!pending) return;
  auto refuse = [&](std::string_view text) {
    (void)pending->reply.try_send(compact(error(ErrorBody::make(ErrorCode::CaptureUnavailable, text))));
  };
  const auto* id = pending->request.command.get<std::uint64_t>("operation");
  auto op = id ? state_->operations_.find(*id) : state_->operations_.end();
  if (op == state_->operations_.end()) return refuse("Operation expired or unknown: " + not_current(id));
  if (op->second.status != OperationStatus::Settled || op->second.revision != state_->revision_)
    return refuse("Capture requires a current settled operation: " + not_current(id));
  const auto observed = json::parse_sorted(state_->observed_text_);
  const auto window = observed && observed->is_object() ? observed->find("window_physical") : nlohmann::json::const_iterator{};
  if (!observed || !observed->is_object() || window == observed->end() || !window->is_array())
    return refuse("Missing window size");
  std::optional<std::array<std::uint64_t, 2>> size;
  if (window->size() >= 2 && (*window)[0].is_number_unsigned() && (*window)[1].is_number_unsigned())
    size = {(*window)[0].get<std::uint64_t>(), (*window)[1].get<std::uint64_t>()};
  std::uint64_t product = 1;
  for (const auto& v : *window) {
    if (!v.is_number_unsigned()) continue;
    const auto n = v.get<std::uint64_t>();
    if (n != 0 && product > std::numeric_limits<std::uint64_t>::max() / n) return refuse("Capture dimension overflow");
    product *= n;
  }
  if (product > kMaxPixels)
    return refuse(fmt::format("Composited capture exceeds four million physical pixels: the window is {} physical "
                              "pixels; make it smaller with viewport",
                              product));

  auto holder = std::make_shared<ReplyHolder>();
  holder->sender = std::move(pending->reply);
  watch.in_flight = true;
  watch.deadline = pending->deadline;
  state_->capture_in_flight_ = true;
  const std::uint64_t frame = ++state_->capture_frames_;
  const std::uint64_t operation = *id;
  const std::uint64_t marker = state_->presentation_wait_;
  screenshot(frame, [weak = std::weak_ptr(state_->capture_watch_), holder, instance = state_->instance_, accepted = state_->observed_text_, size,
                     state = state_->last_snapshot_, revision = state_->revision_, operation,
                     marker](std::uint64_t delivered, std::expected<CapturedImage, std::string> shot) mutable {
    auto watch = weak.lock();
    if (watch) watch->in_flight = false;
    auto sender = holder->take();
    if (!sender) return;
    if (!watch || !watch->alive || watch->observed_state != accepted || watch->revision != revision) {
      (void)sender->try_send(
          capture_error(instance, revision, ErrorCode::Superseded, "View changed during capture; no image returned"));
      return;
    }
    if (!shot) {
      (void)sender->try_send(capture_error(instance, revision, ErrorCode::CaptureFailed, shot.error()));
      return;
    }
    const bool same = size && (*size)[0] == shot->width && (*size)[1] == shot->height;
    if (!same) {
      (void)sender->try_send(
          capture_error(instance, revision, ErrorCode::Superseded, "Capture dimensions changed before readback"));
      return;
    }
    // The worker runs detached: dropping its handle does not wait for it.
    auto reply = std::make_shared<Sender<endpoint::ReplyText>>(std::move(*sender));
    auto worker = spawn_named("vornet-capture", [reply, image = std::move(*shot), instance,
                                                 state = std::move(state), revision, operation, marker,
                                                 delivered]() mutable {
      auto png = encode(image);
      if (!png) {
        (void)reply->try_send(capture_error(instance, revision, ErrorCode::CaptureFailed, png.error()));
        return;
      }
      Reply r;
      r.instance = instance;
      r.revision = revision;
      r.result = {{"png_base64", std::move(*png)}, {"state", std::move(state)},          {"operation", operation},
                  {"frame_completion_marker", marker}, {"capture_revision", revision}, {"frame_id", delivered}};
      (void)reply->try_send(compact(r.to_value()));
    });
    (void)worker.valid();
  });
}

}  // namespace vornet::control::exec
