#include "host/headless.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include <gui/context.hpp>
#include <gui/text.hpp>
#include <gui/texture_registry.hpp>
#include <vornet-desk/services.hpp>
#include <vornet-desk/shell/desk.hpp>

#include "vornet-control-exec/arms.hpp"
#include "host/desktop_record.hpp"
#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-desktop/persistence.hpp"
#include "vornet-desktop/services.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-l10n/locale.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-sun/sun.hpp"
#include "vornet-sheets/images.hpp"

namespace vornet::host::headless {

namespace {

namespace application = app::application;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The largest texture side the interface may ask for; no device limits it.
constexpr std::uint32_t kMaxTextureSide = 8192;
// The overlay format a read makes drawings in (ReadOptions: 2 is BC7).
constexpr std::uint8_t kOverlayBc7 = 2;

// The completion clock as the control reads it. No renderer drives it: each
// frame submits one marker and completes it at once.
class CompletionClock final : public control::exec::GpuClock {
 public:
  explicit CompletionClock(render::GpuCompletion clock) : clock_(std::move(clock)) {}
  [[nodiscard]] std::uint64_t submitted() const override { return clock_.submitted(); }
  [[nodiscard]] bool released(std::uint64_t marker) const override { return clock_.released(marker); }
  [[nodiscard]] bool pipelines_ready() const override { return clock_.pipelines_ready(); }

 private:
  render::GpuCompletion clock_;
};

// The desktop services without storage: a private session started for an
// agent is not the user's viewer, so it neither reads nor writes the user's
// settings, recent files or display cache (it starts with the defaults and
// reports both stores unavailable). The shipped documents are found beside
// the running program.
desktop::Desktop desktop_services() {
  desktop::Tools tools;
  std::error_code ec;
  if (auto self = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) tools.executable = self;
  return desktop::Desktop(desktop::Persistence(), desktop::pickers(), std::move(tools));
}

}  // namespace

Wakes wakes() {
  auto channel = bounded_channel<bool>(1);
  auto sender = std::make_shared<Sender<bool>>(std::move(channel.sender));
  return {std::make_shared<const std::function<void()>>([sender] { (void)sender->try_send(true); }),
          std::make_shared<Receiver<bool>>(std::move(channel.receiver))};
}

// Members go in the reverse of this order: the desk with the application
// first, then the desktop services (their writers finish the last writes),
// then the image store and the clock.
struct Session::Parts {
  explicit Parts(Wakes w) : wakes(std::move(w)) {}

  Wakes wakes;
  render::GpuCompletion completion;
  CompletionClock clock{completion};
  std::shared_ptr<gui::TextureRegistry> registry = std::make_shared<gui::TextureRegistry>();
  render::sheets::Images images{completion};
  std::optional<desktop::Desktop> desktop;
  desktop::services::Frame services;
  desktop::cache_diagnostics::CacheDiagnostics diagnostics;
  std::unique_ptr<gui::Context> context;
  std::optional<ui::Desk> desk;
  ui::Services desk_services;
  Clock::time_point started = Clock::now();
};

Session::Session(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::expected<Session, std::string> Session::start(const Wakes& wakes) {
  auto parts = std::make_unique<Parts>(wakes);
  auto fonts = gui::Fonts::load(gui::Fonts::default_faces());
  if (!fonts) return std::unexpected(fonts.error());
  parts->context = std::make_unique<gui::Context>(std::move(*fonts));
  // The application keeps its own defaults: no shared preparation budget and
  // no device texture limits, as no device exists.
  // Drawings stand over a model as BC7 images made on the processor, as the
  // sheet images here are: a drawing an agent shows in 3D is placed, framed
  // and cut as in the window, whatever no screen shows of it.
  application::State state;
  state.reader.set_read_options({0, static_cast<std::uint16_t>(kMaxTextureSide), kOverlayBc7});
  application::Application app{std::move(state)};
  auto desk = ui::Desk::with_locales(*parts->context, kMaxTextureSide, std::move(app),
                                     localization::locale::native());
  if (!desk) return std::unexpected(desk.error());
  parts->desk.emplace(std::move(*desk));
  // The stores report themselves unavailable, the application's wake is set
  // and the memory probe starts, as in the window; no file opens at start and
  // the probe is given no device.
  parts->desktop.emplace(desktop_services());
  parts->desktop->start(parts->desk->application(), wakes.wake);
  parts->completion.pipeline_status(true, std::nullopt);
  return Session(std::move(parts));
}

namespace {

// The interface's copy of what the services and the session know; the
// session has no window, renderer or sheet presenter.
void fill(ui::Services& services, Session::Parts& p) {
  desktop_record::fill(services, *p.desktop, p.diagnostics);
  services.window.reset();
  services.renderer.adapter = std::string(control::exec::kHeadlessBackend);
  services.renderer.status.renderer = std::string(control::exec::kHeadlessBackend);
  services.limits.max_texture_side = kMaxTextureSide;
  services.wall_clock = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  services.sheets = nullptr;
  services.textures = p.registry;
}

// One frame; answers how long the loop may wait before the next.
std::chrono::milliseconds frame(Session::Parts& p, control::exec::Control& control, std::chrono::milliseconds longest) {
  auto& desk = *p.desk;
  auto& app = desk.application();
  auto& desktop = *p.desktop;
  // From here until the frame's last observation the state may change.
  control.withdraw_standing();
  std::optional<std::chrono::nanoseconds> wanted;
  const auto ask = [&wanted](std::chrono::nanoseconds after) {
    if (!wanted || after < *wanted) wanted = after;
  };

  // F1: the services, with the renderer always ready for the current generation.
  auto& services = p.services;
  services.repaint = {};
  services.renderer_ready = true;
  services.renderer_generation = app.state().reader.generation();
  services.diagnostics = &p.diagnostics;
  desktop::services::Host immediate;  // sheets presented at once; nothing waits for a GPU
  desktop::services::poll(desktop, app, services, immediate);

  // F2-F3: the control, with the desktop's display cache and the window description.
  control::exec::Host host{app};
  host.completion = &p.clock;
  host.headless = control.headless();
  host.window_width = kWindowWidth;
  host.window_height = kWindowHeight;
  const gui::Rect area = desk.content_area();
  host.viewport = area.width() > 0 && area.height() > 0
                      ? control::exec::Rect{area.min.x, area.min.y, area.max.x, area.max.y}
                      : control::exec::Rect{0, 0, float(kWindowWidth), float(kWindowHeight)};
  host.disk_cache = desktop.persistence.disk_cache();
  const auto resources = desktop::cache_diagnostics::accounted(p.diagnostics.snapshot());
  host.resource_memory = {resources.cpu, resources.gpu, resources.gpu_pending_release};
  host.repaint = [&ask](std::chrono::milliseconds after) { ask(after); };
  // No sheet presenter draws here, so the desk's canvas never measures the
  // sheet: the control keeps the application's canvas at the content view,
  // before its requests and after them (an activation shows another sheet).
  control::exec::arms::keep_canvas(host);
  control.poll(host);
  control::exec::arms::keep_canvas(host);

  // F4: a read model counts as presented at once.
  if (const auto& reader = app.state().reader; reader.model_parked()) app.model_presented(reader.generation(), std::nullopt);
  // The shown model's sun study is built from its site, as in the window, so
  // that sunlight answers here as it does there; no clock runs it on (the
  // session is never the active view), so a following study keeps the
  // instant it was given.
  (void)app.tick_sunlight(sun::DateTime{}, false);

  // F5-F6: sheet images prepared for a BC-only device and acknowledged at
  // once; the desk drawn unless the home screen is up.
  fill(p.desk_services, p);
  gui::RawInput input;
  input.time = std::chrono::duration<double>(Clock::now() - p.started).count();
  input.screen_rect = gui::Rect{{0, 0}, {kInterfaceWidth, kInterfaceHeight}};
  auto out = p.context->run(input, [&](gui::Context& ctx) {
    if (p.images.prepare(ctx, render::sheets::windowless_features(), nullptr, *p.registry)) p.images.acknowledge_windowless();
    if (!app.state().home) desk.ui(ctx, p.desk_services);
  });
  // No renderer takes the texture changes or the platform output; nothing
  // the interface might ask of a window or a person reaches the desktop.
  p.desk_services.file_action.reset();
  p.desk_services.cache_request.reset();
  p.desk_services.home = {};
  p.desk_services.close_requested = false;
  p.desk_services.still_request.reset();
  p.desk_services.agent_requests.clear();

  // F7-F8: the services' finish and the control's observation.
  desktop::services::finish(desktop, app, services, immediate, [wake = p.wakes.wake] {
    if (wake && *wake) (*wake)();
  });
  control.observe(host);

  // Every generation handed out so far retires now.
  p.completion.complete(p.completion.submit());
  control.publish_standing(host);

  if (std::isfinite(out.repaint_after))
    ask(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::max(out.repaint_after, 0.0))));
  if (services.repaint.after) ask(*services.repaint.after);
  if (!wanted || *wanted > longest) return longest;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*wanted);
}

}  // namespace

void Session::serve(control::exec::Control& control, const std::atomic<bool>* stop, std::chrono::milliseconds longest_wait) {
  // The first frame runs at once; the frame in which the control closes
  // (or a stop is seen) completes, and the loop leaves after it.
  while (!control.closed() && !(stop != nullptr && stop->load())) {
    const auto wait = frame(*parts_, control, longest_wait);
    if (control.closed()) return;
    (void)parts_->wakes.receiver->recv_for(wait);
  }
}

std::expected<void, std::string> serve(control::exec::Control& control, const Wakes& wakes, const std::atomic<bool>* stop,
                                       std::chrono::milliseconds longest_wait) {
  auto session = Session::start(wakes);
  if (!session) return std::unexpected(session.error());
  session->serve(control, stop, longest_wait);
  return {};
}

std::expected<void, std::string> run(int in, int out) {
  const auto w = wakes();
  auto session = Session::start(w);
  if (!session) return std::unexpected(session.error());
  auto made = control::exec::Control::pipes(in, out, w.wake);
  if (!made) return std::unexpected(made.error());
  session->serve(*made);
  // The desk and the desktop services go before the control.
  { Session ended = std::move(*session); }
  return {};
}

}  // namespace vornet::host::headless
