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
//
// This header names the protocol's and the application's types without
// their definitions, so that what only holds or drives a `Control` does not
// parse them: the facts a host lends are in "vornet-control-exec/host.hpp",
// the operation records in "vornet-control-exec/operation.hpp".
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vornet-control-exec/presence.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-base/version.hpp"

namespace vornet::content::marks::text {
class LabelFonts;
}

namespace vornet::app::application {
class Application;
}  // namespace vornet::app::application
namespace vornet::app::reader {
struct EntrySelection;
}  // namespace vornet::app::reader

namespace vornet::control {
struct Request;
struct Command;
struct ErrorBody;
struct View;
class Writer;
namespace endpoint {
struct Pending;
struct Timing;
class Standing;
using Wake = std::shared_ptr<const std::function<void()>>;
}  // namespace endpoint
}  // namespace vornet::control

namespace vornet::control::exec {

struct Host;
struct Operation;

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

// The result of an arm: the reply's result, or a failure text ("rejected").
using Outcome = std::expected<nlohmann::json, std::string>;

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
  static std::expected<Control, std::string> bind(const std::filesystem::path& path, Wake wake);
  static std::expected<Control, std::string> bind(const std::filesystem::path& path, Wake wake,
                                                  const endpoint::Timing& timing);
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

  [[nodiscard]] bool closed() const;
  [[nodiscard]] bool headless() const;
  [[nodiscard]] const std::string& instance() const;
  [[nodiscard]] std::uint64_t revision() const;
  [[nodiscard]] const std::map<std::uint64_t, Operation>& operations() const;

  // The agents panel's view, and the user's disconnect.
  [[nodiscard]] std::optional<presence::Status> agent() const;
  void disconnect_agent();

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
  void request_viewport(std::array<std::uint32_t, 2> size);
  // The fingerprint of the open file: the text, none while it is computed, or a failure.
  std::expected<std::optional<std::string>, std::string> digest(const Host& host);
  // The label fonts of measurements drawn for agents, built once.
  std::expected<std::shared_ptr<const content::marks::text::LabelFonts>, std::string> fonts();
  // The agent's export, kept from its request until another replaces it.
  std::shared_ptr<exports::Job>& export_job();
  // Whether an agent's export is being written.
  [[nodiscard]] bool exporting() const;
  // The application's refusal text, else its status text.
  [[nodiscard]] static std::string refused(const Host& host);

 private:
  struct Source;
  // What the control keeps between calls (control_state.hpp).
  struct State;
  struct CoreSpans;
  struct IntentOnce;
  struct CaptureWatch;  // what a delivered screenshot is checked against
  Control(std::unique_ptr<Source> source, std::string instance, bool headless,
          std::shared_ptr<endpoint::Standing> standing = nullptr);
  void answer(Pending& pending, Host& host);
  // The snapshot's members as compact text, in the two runs around the
  // render scale and target, which are reported but never compared.
  void write_core_head(Writer& w, const Host& host) const;
  void write_core_tail(Writer& w, const Host& host) const;
  // The compared state into `out`, replacing what it held: the core with the
  // render target at rest, one object.
  CoreSpans write_compared(std::string& out, const Host& host) const;
  void write_state(std::string& out, const Host& host) const;
  [[nodiscard]] bool newest_busy() const;
  // Why operation `id` is not a current settled one, for the refusals of
  // what needs one (a capture, a still): its status, or the revision it
  // settled at, and the newest operation get_state names.
  [[nodiscard]] std::string not_current(const std::uint64_t* id) const;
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

  // Folds in when the endpoint last answered the known agent itself.
  void note_agent_seen();

  std::unique_ptr<State> state_;
};

// "{pid}-{nanoseconds since the Unix epoch}".
std::expected<std::string, std::string> instance();

// The document session number of the open project, if any.
std::optional<std::uint64_t> document_session(const application::Application& app);
// "Stale document session" unless `session` names the open project, with
// the session that is current (or that none is) and where to read it.
std::expected<void, std::string> guard(const application::Application& app, std::uint64_t session);

}  // namespace vornet::control::exec
