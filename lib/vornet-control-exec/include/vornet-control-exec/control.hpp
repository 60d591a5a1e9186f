#pragma once
// The viewer's side of the control protocol. The endpoints queue decoded
// requests; once per frame, on the main thread, the host calls `poll`, which
// checks each request, runs it against the application and answers it, and
// `observe`, which counts state revisions and moves accepted changes through
// their statuses until they are presented or settled.
//
// Threading: all of `Control` is main-thread only. The endpoint threads talk
// to it through the request queue and the per-request reply slots; the
// opener of an `open` writes the file's fingerprint into a mutex-guarded
// slot from the reader thread; the digest and capture workers hand their one
// result back over channels.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "vornet-control-exec/presence.hpp"
#include "vornet-app/application.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-base/version.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/reply.hpp"
#include "vornet-control/view.hpp"
#include "vornet-control/writer.hpp"
#include "vornet-desktop/disk_cache.hpp"

namespace vornet::content::marks::text {
class LabelFonts;
}

namespace vornet::control::exec {

namespace exports {
struct Job;
}
namespace still {
struct Automation;
class Renderer;
}

namespace application = app::application;
using Clock = std::chrono::steady_clock;
using endpoint::Pending;

// The program version agents see, and the API it speaks.
inline constexpr std::string_view kBuild = vornet::kProgramVersion;
inline constexpr std::size_t kRequestsPerFrame = 16;
inline constexpr std::size_t kOperationHistory = 128;
inline constexpr std::uint64_t kOpenBound = 8'589'934'592;  // 8 GiB, inclusive
inline constexpr std::string_view kHeadlessBackend = "Headless (no window or renderer)";
inline constexpr std::string_view kStale = "Stale document session";

// The GPU completion clock as the control reads it: the marker of the last
// submitted frame and whether the work up to a marker has completed. A
// windowed host adapts the renderer's clock; the windowless one retires
// every frame at once.
class GpuClock {
 public:
  virtual ~GpuClock() = default;
  [[nodiscard]] virtual std::uint64_t submitted() const = 0;
  [[nodiscard]] virtual bool released(std::uint64_t marker) const = 0;
  [[nodiscard]] virtual bool pipelines_ready() const = 0;
};

// A rectangle in interface points.
struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// What the host lends the control execution for one call: the application and
// the facts of its window, interface and renderer.
struct Host {
  application::Application& app;
  // The GPU completion clock; null when there is none (nothing is then presented).
  const GpuClock* completion = nullptr;
  std::string backend = std::string(kHeadlessBackend);
  bool headless = true;
  std::uint32_t window_width = 1280, window_height = 720;  // physical pixels
  float scale = 1;                                          // physical pixels per point
  Rect viewport{0, 0, 1280, 720};                           // the content view area, points
  std::array<std::uint32_t, 2> render_target{0, 0};
  float render_scale = 1;  // the effective 3D render scale (reported, never compared)
  // The render target once the view rests: the adaptive scale drops while the
  // camera moves and recovers a moment after, so the target it gives is
  // reported but the one at rest is what counts as the state.
  std::array<std::uint32_t, 2> render_target_at_rest{0, 0};
  // Whether the shown view's detail is complete (a windowless host has none to wait for).
  bool detail_ready = true;
  std::function<void(std::chrono::milliseconds)> repaint{};  // may be empty
  std::shared_ptr<desktop::disk_cache::DiskCache> disk_cache{};
  std::optional<double> fps{};
  nlohmann::json model_rendering{};  // the model renderer's last report, null without one
  // What the window's renderer and sheet presenter report; nothing without a window.
  std::uint64_t admitted_meshes = 0;               // model meshes admitted to GPU memory
  std::optional<std::string> sheet_detail{};       // the shown sheet's detail status
  std::array<std::uint64_t, 3> sheet_native{};     // resident sheet images: ASTC, BC7, ETC2
  // Memory accounted to the sheet tiles and to all the application's
  // resources: host bytes, GPU bytes, and GPU bytes awaiting their release
  // once the GPU has finished with them; zeros where nothing is accounted.
  struct MemoryFigures {
    std::uint64_t cpu = 0, gpu = 0, gpu_pending_release = 0;
  };
  MemoryFigures sheet_cache{};
  MemoryFigures resource_memory{};
  // Leaves full screen and sets the primary window's physical size; empty
  // without a window. The window host clears its full-screen flag with it.
  std::function<void(std::array<std::uint32_t, 2>)> resize_window{};
  // The window's fly-through as the snapshot reports it, and how an agent's
  // change ends it (empty without a window, which has none).
  struct Flight {
    bool requested = false;  // anything but off
    bool captured = false;   // it holds the pointer
    bool boosted = false;
    float speed_mps = 3.0F;
    std::optional<std::string> capture_issue;  // the code of the failure to capture the pointer
  };
  Flight flight{};
  std::function<void()> end_flight{};
};

struct Operation {
  OperationStatus status = OperationStatus::Queued;
  std::uint64_t generation = 0;  // the reader's request generation at acceptance
  std::uint64_t revision = 0;    // the state revision the change shows at
  Clock::time_point accepted;
  std::optional<Millis> presented_ms, settled_ms;
  std::optional<std::string> detail, reason;
  nlohmann::json intent;
  bool awaiting_target = false;
  std::optional<app::reader::EntrySelection> target;
  std::optional<std::uint64_t> prior_session;
  bool opens_file = false;
  std::optional<std::array<std::uint32_t, 2>> viewport_request;
  std::string command;  // the request's operation, as refusals and the state name it
  // The document session an open ended in, once the file is open.
  std::optional<std::uint64_t> opened_session;
};

// The result of an arm: the reply's result, or a failure text ("rejected").
using Outcome = std::expected<nlohmann::json, std::string>;

// The fingerprint slot the opener of an `open` fills on the reader thread.
struct OpenedFingerprint {
  std::mutex mutex;
  std::string text;
};

// A window screenshot as the host delivers it: RGBA rows, top row first.
struct CapturedImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
using CaptureDelivery = std::function<void(std::uint64_t frame, std::expected<CapturedImage, std::string>)>;
// Asks the window for a screenshot of the frame being presented, identified
// by `frame`; `deliver` is called on the main thread with the image.
using ScreenshotRequest = std::function<void(std::uint64_t frame, CaptureDelivery deliver)>;

class Control {
 public:
  using Wake = endpoint::Wake;

  // Binds the Unix-socket endpoint at `path` (`timing`: the protocol's waits
  // unless a test shortens or lengthens them).
  static std::expected<Control, std::string> bind(const std::filesystem::path& path, Wake wake,
                                                  endpoint::Timing timing = {});
  // Serves the standard streams (the windowless session).
  static std::expected<Control, std::string> pipes(int in, int out, Wake wake);
  // Over any queue; `headless` refuses what needs a window or renderer.
  static Control with_source(Receiver<Pending> source, std::string instance, bool headless);

  Control(Control&&) noexcept;
  Control& operator=(Control&&) noexcept;
  ~Control();

  // The per-frame intake: observe, then answer at most 16 queued requests.
  void poll(Host& host);
  // Between frames: answers the queued requests that only read what the
  // last frame left (state, list, capabilities, diagnostics, operation
  // records) at once, without waiting for a frame. True when nothing is left
  // for a frame to do; a request that changes anything, or one from an agent
  // the viewer has not met, stays queued for the next frame, ahead of
  // everything after it.
  bool answer_between_frames(Host& host);
  // The frame's bounds for the endpoints' standing replies: taken back when
  // a frame begins, left again when it has been observed at its end.
  void withdraw_standing();
  void publish_standing(const Host& host);
  // Counts revisions and advances the kept operations.
  void observe(Host& host);
  // The window's frame boundary: a parked capture is checked and its
  // screenshot requested, or an expired one withdrawn (control/capture.cpp).
  void finish_frame(const ScreenshotRequest& screenshot);

  // The window's still step, last in every frame: advances the agent's still
  // job on the still renderer, then answers the parked still request
  // (control/stills_window.cpp).
  void advance_still(still::Renderer& renderer, const std::function<void(std::chrono::milliseconds)>& repaint);

  [[nodiscard]] bool closed() const { return closed_; }
  [[nodiscard]] bool headless() const { return headless_; }
  [[nodiscard]] const std::string& instance() const { return instance_; }
  [[nodiscard]] std::uint64_t revision() const { return revision_; }
  [[nodiscard]] const std::map<std::uint64_t, Operation>& operations() const { return operations_; }

  // The agents panel's view, and the user's disconnect.
  [[nodiscard]] std::optional<presence::Status> agent() const { return presence_.status(newest_busy(), Clock::now()); }
  void disconnect_agent() { presence_.disconnect(); }

  // The checks of the envelope: API, instance identity, revision.
  [[nodiscard]] std::expected<void, std::string> validate(const Request& request) const;
  [[nodiscard]] nlohmann::json envelope(nlohmann::json result) const;
  [[nodiscard]] nlohmann::json error(ErrorBody body) const;

  // One command against the application (the arm table).
  Outcome execute(const Command& command, Host& host);

  // Read by the arms.
  [[nodiscard]] nlohmann::json snapshot(const Host& host) const;
  // The snapshot less its diagnostics, render scale and render target: what
  // decides whether the state changed, and what the full snapshot builds on.
  [[nodiscard]] nlohmann::json snapshot_core(const Host& host) const;
  // The `state` reply: the full snapshot, built on the last observation's
  // state when nothing can have changed since.
  [[nodiscard]] nlohmann::json state_reply(const Host& host) const;
  // The whole success reply to `state` as its compact line (no line feed),
  // written as text without a value tree: the text `envelope` and `compact`
  // would make of `state_reply`, byte for byte.
  [[nodiscard]] std::string state_line(const Host& host) const;
  // The full snapshot into any writer, members in ascending key order.
  void write_snapshot(Writer& w, const Host& host) const;
  [[nodiscard]] nlohmann::json diagnostics(const Host& host) const;
  void write_diagnostics(Writer& w, const Host& host) const;
  [[nodiscard]] std::optional<View> view(const Host& host) const;
  [[nodiscard]] nlohmann::json intent(const Host& host) const;
  [[nodiscard]] Outcome operation(std::uint64_t id) const;
  // {"operation": id, "status": "queued"} for a change just dispatched.
  nlohmann::json record_mutation(Host& host, bool awaits_load, std::optional<app::reader::EntrySelection> target,
                                 std::optional<std::uint64_t> prior_session);
  // The newest operation waits until the content viewport measures `size`.
  void request_viewport(std::array<std::uint32_t, 2> size) {
    if (!operations_.empty()) operations_.rbegin()->second.viewport_request = size;
  }
  // The fingerprint of the open file: the text, none while it is computed, or a failure.
  std::expected<std::optional<std::string>, std::string> digest(const Host& host);
  // The label fonts of measurements drawn for agents, built once.
  std::expected<std::shared_ptr<const content::marks::text::LabelFonts>, std::string> fonts();
  // The agent's export, kept from its request until another replaces it.
  std::shared_ptr<exports::Job>& export_job() { return export_job_; }
  // Whether an agent's export is being written.
  [[nodiscard]] bool exporting() const;
  // The application's refusal text, else its status text.
  [[nodiscard]] static std::string refused(const Host& host);

 private:
  struct Source;
  Control(std::unique_ptr<Source> source, std::string instance, bool headless,
          std::shared_ptr<endpoint::Standing> standing = nullptr);
  void answer(Pending& pending, Host& host);
  // The snapshot's members as compact text, in the two runs around the
  // render scale and target, which are reported but never compared.
  void write_core_head(Writer& w, const Host& host) const;
  void write_core_tail(Writer& w, const Host& host) const;
  // Where those two runs lie in a compared state text: the head from just
  // after its opening brace to `head_end`, the tail from `tail_begin` to just
  // before its closing brace.
  struct CoreSpans {
    std::size_t head_end = 0, tail_begin = 0;
  };
  // The compared state into `out`, replacing what it held: the core with the
  // render target at rest, one object.
  CoreSpans write_compared(std::string& out, const Host& host) const;
  void write_state(std::string& out, const Host& host) const;
  [[nodiscard]] bool newest_busy() const;
  // Why operation `id` is not a current settled one, for the refusals of
  // what needs one (a capture, a still): its status, or the revision it
  // settled at, and the newest operation get_state names.
  [[nodiscard]] std::string not_current(const std::uint64_t* id) const;
  // The intent of the current state, built at most once per observation and
  // only when an operation asks for it.
  struct IntentOnce {
    const Control& control;
    const Host& host;
    std::optional<nlohmann::json> value;
    const nlohmann::json& get() {
      if (!value) value = control.intent(host);
      return *value;
    }
  };
  void advance(Operation& op, Host& host, const std::optional<View>& view, IntentOnce& intent, bool busy,
               bool presented);
  Outcome open(const Command& command, Host& host);
  Outcome cancel(std::uint64_t id, Host& host);
  Outcome capabilities() const;
  // Client connections the endpoint serves at once.
  [[nodiscard]] int clients_at_once() const;
  // Keeps a still request for the next `advance_still` (a newer one displaces it).
  void park_still(Pending pending, Host& host);
  nlohmann::json serve_still(const Pending& pending, still::Renderer& renderer);

  // The next queued request, taken out between frames but left for a frame.
  [[nodiscard]] std::optional<Pending> next_request();
  std::optional<Pending> held_;
  // The operation of the request being answered, which a change it records
  // names in the operations it replaces.
  std::string_view executing_;

  // Folds in when the endpoint last answered the known agent itself.
  void note_agent_seen();

  std::unique_ptr<Source> source_;
  std::shared_ptr<endpoint::Standing> standing_;
  bool headless_ = false;
  bool closed_ = false;
  std::string instance_;
  std::uint64_t revision_ = 0;
  // The last observed state as compared text (empty: none yet, or the next
  // observation counts as a change), and its runs for the `state` reply.
  std::string observed_text_;
  CoreSpans observed_spans_;
  // Where each observation writes the state it compares: kept, so that an
  // unchanged state costs no allocation.
  std::string observing_;
  // True while the application is as the last observation saw it.
  bool observed_fresh_ = false;
  nlohmann::json last_snapshot_;
  std::optional<std::uint64_t> observed_session_;
  std::map<std::uint64_t, Operation> operations_;
  std::uint64_t last_operation_ = 0;
  std::uint64_t presentation_wait_ = 0;
  bool detail_ready_ = false;
  std::string fingerprint_;
  struct DigestJob {
    std::uint64_t session;
    Receiver<std::expected<std::string, std::string>> result;
  };
  std::optional<DigestJob> digest_job_;
  std::shared_ptr<OpenedFingerprint> opened_fingerprint_ = std::make_shared<OpenedFingerprint>();
  std::optional<Pending> capture_;
  bool capture_in_flight_ = false;
  struct CaptureWatch;  // what a delivered screenshot is checked against
  std::shared_ptr<CaptureWatch> capture_watch_;
  std::uint64_t capture_frames_ = 0;
  presence::Presence presence_;
  std::shared_ptr<const content::marks::text::LabelFonts> fonts_;
  std::shared_ptr<exports::Job> export_job_;
  std::shared_ptr<still::Automation> still_;
  Clock::time_point created_ = Clock::now();
};

// "{pid}-{nanoseconds since the Unix epoch}".
std::expected<std::string, std::string> instance();

// The document session number of the open project, if any.
std::optional<std::uint64_t> document_session(const application::Application& app);
// "Stale document session" unless `session` names the open project, with
// the session that is current (or that none is) and where to read it.
std::expected<void, std::string> guard(const application::Application& app, std::uint64_t session);

}  // namespace vornet::control::exec
