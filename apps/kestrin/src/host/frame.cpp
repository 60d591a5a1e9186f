#include "host/frame.hpp"

#include <algorithm>
#include <ctime>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gui/renderer.hpp>

#include "host/host_ui.hpp"
#include "host/output.hpp"
#include "host/startup_trace.hpp"
#include "host/window_control.hpp"
#include "model_request.hpp"
#include "viewer/viewer.hpp"
#include "vornet-base/log.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-desktop/paths.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/host.hpp"
#include "vornet-sun/sun.hpp"

namespace vornet::host {

namespace {

namespace cmd = app::application::command;
using Clock = std::chrono::steady_clock;


engine::WindowControl& window_of(engine::World& w) { return *engine::window_control(w); }

sun::DateTime local_now(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {{tm.tm_year + 1900, static_cast<std::uint8_t>(tm.tm_mon + 1), static_cast<std::uint8_t>(tm.tm_mday)},
          static_cast<std::uint8_t>(tm.tm_hour), static_cast<std::uint8_t>(tm.tm_min),
          static_cast<std::uint8_t>(std::min(tm.tm_sec, 59))};
}

// The clock the sun study reads: the current instant told in the site's own
// time (its published offset and summer time), so that following the clock
// shows the sun as it stands now, wherever the computer's time zone is; the
// computer's local time while no site is known.
sun::DateTime study_clock(const HostUi& host) {
  const std::time_t now = std::time(nullptr);
  if (host.viewer) {
    const auto& study = host.viewer->app.state().model.sunlight;
    if (study.known_site())
      if (const auto offset = study.effective_offset())
        if (const auto local = sun::time::local(static_cast<std::int64_t>(now), *offset)) return *local;
  }
  return local_now(now);
}

// While a model that has been read is uploaded, the frames run as fast as
// the upload allows, and the only thing that changes on screen is its
// progress bar. Painting and presenting each of them made a software
// rasteriser fill the whole window every frame and halved the upload's
// pace; the bar is shown ten times a second instead. A frame with input in
// it is painted at once.
bool upload_progress_only(const HostUi& h) {
  constexpr auto kProgressShown = std::chrono::milliseconds(100);
  return h.viewer->app.state().reader.model_parked() && h.painted_at && h.interface_events.empty() &&
         std::chrono::steady_clock::now() - *h.painted_at < kProgressShown;
}

// Whether this presentation would paint what the window shows already: the
// same draw list at the same size with no texture changed since (the
// interface's own or a registered one), and no 3D view in it (the model is
// drawn into its picture under one id). While work is pending the loop runs
// at the frame limit, and most such frames change nothing on screen; painting
// and presenting them again only takes the processor from that work.
bool shows_already(const HostUi& h, std::uint32_t width, std::uint32_t height) {
  if (!h.renderer || !h.viewer) return false;
  if (!h.texture_sets.empty() || !h.texture_frees.empty()) return false;
  if (const auto view = h.model_viewport.texture)
    if (std::ranges::any_of(h.painted, [&](const gui::ClippedPrimitive& p) { return p.mesh.texture == *view; }))
      return false;
  if (upload_progress_only(h)) return true;
  return h.shown.repeats(h.painted, {static_cast<float>(width), static_cast<float>(height)}, h.registry->generation());
}

// The window lost or damaged its picture: the next frame paints.
void forget_shown(HostUi& h) {
  h.shown.forget();
  h.painted_at.reset();
}

// Start-up: the GPU's watchers, the interface and its renderer, and the
// presentation hooks (paint the interface, read the back buffer).
void graphics_errors(engine::World& w) {
  HostUi& host = host_of_world(w);
  auto& device = *w.res<render::GpuDevice>().device;
  host.caps = device.caps();
  log_event(LogLevel::Debug, "Graphics diagnostic capabilities",
            {{"target", "vornet::host"}, {"renderer", device.caps().renderer}, {"version", device.caps().version},
             {"max_samples", std::to_string(device.caps().max_samples)}});
  watch_graphics(device, host.failure, engine::Waker(w.res<engine::Waker>()));
  // Loaded while the window came up; here only when no thread could.
  std::expected<std::shared_ptr<gui::Fonts>, std::string> fonts = std::unexpected(std::string("not loaded"));
  if (host.fonts_loading.valid()) {
    if (auto loaded = host.fonts_loading.join()) fonts = std::move(*loaded);
    else fonts = std::unexpected(loaded.error().message);
  } else {
    fonts = gui::Fonts::load(gui::Fonts::default_faces());
  }
  if (!fonts) {
    w.res<engine::Failures>().texts.push_back("Interface fonts could not be loaded: " + fonts.error());
    return;
  }
  host.fonts = *fonts;
  startup_trace::mark("fonts taken");
  host.context = std::make_unique<gui::Context>(host.fonts);
  auto [pw, ph] = window_of(w).pixel_size();
  // The GPU's programs (the interface's and the model's) are kept in the
  // user's cache folder, so that a later start loads them instead of
  // compiling them; the model's are made in its first frame.
  if (auto cache = desktop::paths::root("XDG_CACHE_HOME", ".cache")) device.keep_programs(*cache / "vornet" / "programs");
  auto renderer = gui::GlRenderer::create_on(device, pw, ph, true);
  if (!renderer) {
    host.failure.report("Interface renderer could not start: " + renderer.error());
    return;
  }
  host.renderer = std::move(*renderer);
  startup_trace::mark("interface renderer made");
  host.renderer->set_clear(false);
  host.renderer->set_registry(host.registry);
  host.display_server = window_of(w).display_server();
  auto& presenter = w.res<engine::Presenter>();
  engine::World* world = &w;
  presenter.add_before_swap([world] {
    HostUi& h = host_of_world(*world);
    if (!h.renderer) return;
    const std::uint64_t presented = world->res<engine::Presenter>().presented();
    if (presented < startup_trace::kFramesMarked) startup_trace::mark(fmt::format("presentation {} painting", presented + 1));
    auto [width, height] = window_of(*world).pixel_size();
    h.renderer->resize(width, height);
    const std::uint64_t textures = h.registry->generation();
    auto registered = h.registry->take_pending();
    h.renderer->set_textures(h.texture_sets);
    h.renderer->set_textures(registered.set);
    h.texture_sets.clear();
    h.renderer->paint(h.painted, {static_cast<float>(width), static_cast<float>(height)});
    h.renderer->free_textures(h.texture_frees);
    h.renderer->free_textures(registered.free);
    h.texture_frees.clear();
    h.shown.painted(h.painted, {static_cast<float>(width), static_cast<float>(height)}, textures);
    h.painted_at = std::chrono::steady_clock::now();
    if (presented < startup_trace::kFramesMarked) startup_trace::mark(fmt::format("presentation {} painted", presented + 1));
  });
  presenter.set_repeat_test([world] {
    auto [width, height] = window_of(*world).pixel_size();
    return shows_already(host_of_world(*world), width, height);
  });
  presenter.set_reader([world]() -> std::expected<engine::Screenshot, std::string> {
    auto [width, height] = window_of(*world).pixel_size();
    auto image = gpu::read_back_buffer(width, height);
    if (!image) return std::unexpected(image.error().display());
    return engine::Screenshot{image->width, image->height, std::move(image->rgba)};
  });
}

void begin_frame(engine::World& w) {
  HostUi& host = host_of_world(w);
  // From here until the frame's last observation the state may change.
  window_control::withdraw_standing(host);
  // A model that has been read waits for the renderer to upload it, a
  // bounded part each frame, while the screen shows only its progress:
  // those frames are not held to the frame limit, so the model is on
  // screen as soon as the upload allows rather than a frame limit later.
  const bool uploading = host.viewer && host.viewer->app.state().reader.model_parked();
  const std::uint16_t limit =
      host.viewer && !uploading ? host.viewer->app.state().settings.bounded().frame_limit : 0;
  if (auto sleep = pacing::pace(limit, host.timing.last, Clock::now()); sleep > Clock::duration::zero()) {
    std::this_thread::sleep_for(sleep);
    host.paced += sleep;
  }
  auto fps = host.timing.observe(Clock::now());
  if (host.viewer) host.viewer->fps = fps;
  if (const auto frame = w.frame(); frame < startup_trace::kFramesMarked)
    startup_trace::mark(fmt::format("update {} began{}", frame + 1, host.viewer ? "" : " (no interface yet)"));
}

// This frame's window events: icon, visibility, dropped files, keyboard and
// pointer for the interface, then the fly-through.
void read_input(engine::World& w, engine::MessageReader<engine::Event>& reader) {
  HostUi& host = host_of_world(w);
  auto& window = window_of(w);
  host.events = reader.read(w.res<engine::Messages<engine::Event>>());
  host.interface_events.clear();
  if (!host.icon_set) set_window_icon(host, window);
  const float ppp = window.scale();
  if (std::exchange(host.repaint_resized, false)) forget_shown(host);
  for (const auto& e : host.events) {
    if (const auto* drop = std::get_if<engine::FileDropped>(&e)) host.dropped.emplace_back(drop->path);
    if (const auto* r = std::get_if<engine::Resized>(&e)) {
      w.res<render::GpuDevice>().device->set_screen_size(r->width, r->height);
      host.repaint_resized = true;
    }
    // The window system may have lost what the window showed.
    const auto* o = std::get_if<engine::Occluded>(&e);
    if (std::holds_alternative<engine::Exposed>(e) || (o && !o->occluded)) forget_shown(host);
    if (!host.viewer) continue;
    if (const auto* o = std::get_if<engine::Occluded>(&e)) host.viewer->occluded = o->occluded;
  }
  // One dropped file per frame, the first first.
  if (!host.dropped.empty()) {
    host.desktop.requests.submit(std::span(&host.dropped.front(), 1));
    host.dropped.pop_front();
    if (!host.dropped.empty()) w.res<engine::Redraw>().now("dropped files");
  }
  if (!host.viewer) return;
  auto frame = input::frame_events(host.keyboard, host.events, window.focused(),
                                   [&window] { return window.clipboard_text(); }, ppp, host.pointer);
  if (frame.quit) w.res<engine::Redraw>().exit();
  host.pointer = frame.pointer;
  host.held_modifiers = frame.held;
  host.interface_events = std::move(frame.events);
  flight::drive(*host.viewer, host.flight, surroundings(host, window), host.events, host.interface_events, Clock::now());
}

void capture(engine::World& w) {
  HostUi& host = host_of_world(w);
  if (!host.viewer) return;
  host.flight_repaint = flight::capture(*host.viewer, host.flight, surroundings(host, window_of(w)));
}

void stop_on_graphics_error(engine::World& w) {
  if (host_of_world(w).failure.message()) w.res<engine::Redraw>().exit();
}

void close(engine::World& w) {
  HostUi& host = host_of_world(w);
  if (!w.res<engine::Redraw>().exit_requested || host.closed) return;
  host.closed = true;
  if (!host.viewer) return;
  host.desktop.persistence.poll(host.viewer->app);
  save_window_state(host);
}

}  // namespace

flight::Surroundings surroundings(const HostUi& host, engine::WindowControl& window) {
  flight::Surroundings around;
  around.window = &window;
  if (host.desk) {
    around.modal = host.desk->shell().dialog_open;
    around.pointer_requested = host.desk_services.pointer_capture;
    around.view_width = host.model_view_px[0];
    around.view_height = host.model_view_px[1];
  }
  return around;
}

void install_systems(engine::App& app) {
  using engine::Schedule;
  app.world().insert(app.waker());
  app.add_system(Schedule::Startup, "host::graphics_errors", graphics_errors);
  app.add_system(Schedule::First, "host::begin_frame", begin_frame);
  app.add_system(Schedule::PreUpdate, "host::input",
                 [reader = engine::MessageReader<engine::Event>{}](engine::World& w) mutable { read_input(w, reader); });
  app.add_system(Schedule::UiPass, "host::draw", [](engine::World& w) { draw(w, study_clock(host_of_world(w))); });
  app.add_system(Schedule::UiPass, "host::flight::capture", capture).after("host::draw");
  app.add_system(Schedule::PostUpdate, "host::output::schedule_redraw", schedule_redraw)
      .after("model::instance_memory::publish");
  app.add_system(Schedule::Last, "host::control::finish_frame",
                 [](engine::World& w) { window_control::finish_frame(host_of_world(w), w); });
  app.add_system(Schedule::Last, "host::stop_on_graphics_error", stop_on_graphics_error)
      .after("host::control::finish_frame");
  app.add_system(Schedule::Last, "host::close", close).after("host::stop_on_graphics_error");
  app.add_system(Schedule::Last, "host::startup_trace", [](engine::World& w) {
    if (const auto frame = w.frame(); frame < startup_trace::kFramesMarked)
      startup_trace::mark(fmt::format("update {} ended{}", frame + 1, startup_trace::content_state(host_of_world(w))));
  }).after("host::close");
}

}  // namespace vornet::host
