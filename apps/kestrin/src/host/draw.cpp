#include <cmath>

#include <gui/renderer.hpp>

#include "vornet-branding/branding.hpp"
#include "host/desk_services.hpp"
#include "host/window_control.hpp"
#include "host/window_stills.hpp"
#include "host/window_services.hpp"
#include "host/host_ui.hpp"
#include "host/output.hpp"
#include "host/startup_trace.hpp"
#include "host/still_sun.hpp"
#include "launch.hpp"
#include "model_request.hpp"
#include "viewer/viewer.hpp"
#include "vornet-app/settings_rules.hpp"
#include "vornet-base/log.hpp"
#include "vornet-l10n/locale.hpp"
#include "vornet-render/host.hpp"

namespace vornet::host {

namespace {

namespace cmd = app::application::command;
using Clock = std::chrono::steady_clock;

// The first frame: the application, its services, the launch, the interface.
// A desk that cannot be built leaves the interface absent; the next frame
// starts again with a new application.
std::expected<void, std::string> initialize(engine::World& w, HostUi& host) {
  const auto& caps = host.caps.value_or(gpu::Caps{});
  const auto textures = render::model_texture_capabilities(caps);
  content::textures::ModelTextureCapabilities model_caps{textures.bc, textures.etc2, textures.format};
  app::application::State state{app::reader::Reader(app::reader::session_models(model_caps))};
  state.reader.set_model_options(model_caps);
  state.reader.set_budget(host.desktop.budget);
  // Drawings stand in the 3D view as compressed images: the first format the
  // GPU samples (0 ASTC, 1 ETC2, 2 BC7) and at most its largest texture side.
  const std::uint8_t overlay_format = caps.astc ? 0 : caps.etc2 ? 1 : caps.bc ? 2 : app::reader::ReadOptions{}.format;
  state.reader.set_read_options(
      {0, static_cast<std::uint16_t>(std::min<std::uint32_t>(caps.max_texture_2d, 0xffff)), overlay_format});
  app::application::Application application(std::move(state));
  engine::Waker waker = w.res<engine::Waker>();
  host.desktop.start(application, std::make_shared<const std::function<void()>>([waker] { waker.wake("application"); }));
  application.set_thumbnail_wake(std::make_shared<const std::function<void()>>(
      [waker] { waker.wake(std::string(window_control::kThumbnailWake)); }));
  host.launch.start(application, host.desktop.persistence.disk_cache());
  const bool cpu = caps.renderer.find("llvmpipe") != std::string::npos || caps.renderer.find("softpipe") != std::string::npos;
  if (host.desktop.memory) host.desktop.memory->select_device(desktop::memory_probe::AdapterInfo{"OpenGL", caps.renderer, {}});
  // The texts built while the window came up serve when the settings just
  // applied chose the same languages; otherwise they are built here.
  std::optional<localization::Context> texts;
  if (host.texts_loading.valid())
    if (auto prepared = host.texts_loading.join(); prepared && *prepared) {
      const auto& settings = application.state().settings;
      if ((*prepared)->language == settings.language && (*prepared)->format_locale == settings.format_locale)
        texts = std::move((*prepared)->texts);
    }
  auto desk = texts ? ui::Desk::with_localization(*host.context, caps.max_texture_2d, std::move(application), std::move(*texts))
                    : ui::Desk::with_locales(*host.context, caps.max_texture_2d, std::move(application),
                                             localization::locale::native());
  if (!desk) return std::unexpected(desk.error());
  host.desk_state.details.reset();
  host.desk.emplace(std::move(*desk));
  auto viewer = std::make_unique<viewer::Viewer>(host.desk->application());
  viewer->max_texture = caps.max_texture_2d;

  viewer->resolution.preset = app::settings::automatic_for_adapter(cpu, caps.renderer);
  viewer->resolution.start = Clock::now();
  viewer->resolution.adaptive = view::AdaptiveScale::starting_at(viewer::Resolution::starting_scale(viewer->resolution.preset));
  std::string full = "OpenGL / " + caps.renderer + " / " + caps.vendor + " / " + caps.version;
  std::string brief = "OpenGL · " + caps.renderer;
  if (host.display_server) {
    full = *host.display_server + " / " + full;
    brief = *host.display_server + " · " + brief;
    viewer->report.platform = *host.display_server;
  }
  viewer->report.adapter = std::move(full);
  viewer->report.adapter_short = std::move(brief);
  viewer->report.software = cpu;
  viewer->window_state = std::exchange(host.window_state, std::nullopt);
  host.viewer = std::move(viewer);
  host.sheets = std::make_unique<WindowSheets>(w.res<render::GpuCompletion>(), host.registry, caps,
                                               w.res<render::GpuDevice>().device, [waker] { waker.wake("sheet tiles"); });
  host.sheets->set_budget(host.desktop.budget);
  if (host.first_view) host.sheets->expect_first_view(*host.first_view);
  startup_trace::mark("interface built");
  w.res<engine::Redraw>().now("interface built");
  return {};
}

void observe_window(viewer::Viewer& viewer, engine::WindowControl& window) {
  if (!viewer.window_state || window.mode() != engine::WindowMode::Windowed) return;
  const float s = window.scale() > 0 ? window.scale() : 1.0f;
  auto [pw, ph] = window.pixel_size();
  viewer.window_state->observe(static_cast<float>(pw) / s, static_cast<float>(ph) / s, window.maximized());
}

// The services' share of the frame before the interface: open requests,
// writers, memory, the reader's step and the hand-over of given-up content.
void poll_services(HostUi& host, const render::GpuCompletion& completion) {
  auto& app = host.viewer->app;
  auto& frame = host.services;
  frame.repaint = {};
  frame.renderer_ready = completion.retirements_complete();
  frame.renderer_generation = app.state().reader.generation();
  frame.diagnostics = &host.diagnostics;
  WindowServices window(completion, host.sheets.get(), host.context.get(), host.desktop.memory.get());
  window.live = host.sheets && host.sheets->showing() && app.state().reader.idle();
  window.yielding = host.desktop.exports.writing() || (host.control && host.control->exporting());
  desktop::services::poll(host.desktop, app, frame, window);
}

void finish_services(HostUi& host, engine::World& w, const render::GpuCompletion& completion) {
  engine::Waker waker = w.res<engine::Waker>();
  WindowServices window(completion, host.sheets.get(), host.context.get(), host.desktop.memory.get());
  desktop::services::finish(host.desktop, host.viewer->app, host.services, window,
                            [waker] { waker.wake("cache maintenance"); });
  host.services_repaint = host.services.repaint.after;
}

void request_model(HostUi& host, render::ModelBridge& bridge) {
  const auto& viewer = *host.viewer;
  const auto& state = viewer.app.state();
  auto presentation = viewer.app.model_presentation();
  auto [vw, vh] = host.model_view_px;
  ModelFrame frame;
  // A model being opened is drawn at the scale its first shown frame takes
  // (the adaptive scale's current level), so that picture is the one shown.
  float scale = viewer.resolution.under(state.settings.render_scale);
  if (!state.model_view && state.reader.loading() && presentation.scene &&
      state.settings.render_scale == app::settings::RenderScale::Automatic)
    scale = viewer.resolution.adaptive.level_scale();
  const auto target = viewer::render_target(host.model_view_px, scale);
  frame.viewport_width = target[0];
  frame.viewport_height = target[1];
  frame.scene = host.bridge.scene(presentation.scene);
  if (presentation.scene)
    frame.camera = SceneBridge::camera(presentation.camera, *presentation.scene,
                                       static_cast<float>(vw) / static_cast<float>(std::max<std::uint32_t>(vh, 1)));
  frame.samples = viewer::samples_for(state.settings.edge_smoothing, viewer.msaa);
  // The renderer decides SMAA and temporal anti-aliasing from the setting
  // itself, beside the sample count it was given (the enums share values).
  static_assert(static_cast<int>(render::EdgeSmoothing::Taa) == static_cast<int>(app::settings::EdgeSmoothing::Taa) &&
                static_cast<int>(render::TextureResolution::Quarter) ==
                    static_cast<int>(app::settings::TextureResolution::Quarter));
  frame.edge_smoothing = static_cast<render::EdgeSmoothing>(state.settings.edge_smoothing);
  frame.texture_resolution = static_cast<render::TextureResolution>(state.settings.texture_resolution);
  // A drawing change keeps the shown model on screen while the drawing is read.
  frame.viewport_shown =
      state.model_view && (!state.reader.loading().has_value() || state.reader.changing_drawing());
  frame.texture_skip = static_cast<std::uint8_t>(state.settings.texture_resolution);
  if (host.desk) {
    const auto& chooser = host.desk->widgets().model.sunlight.sky_preview;
    frame.sky_preview = chosen_sky_preview(chooser.shown, chooser.index);
  }
  bridge.request(model_request(presentation, std::move(frame)));
}

// The 3D view covers the desk's content area.
std::array<std::uint32_t, 2> content_px(const ui::Desk& desk, float ppp) {
  const gui::Rect area = desk.content_area();
  const auto side = [ppp](float points) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(std::max(points, 1.0f) * ppp), 1L, 16384L));
  };
  return {side(area.width()), side(area.height())};
}

// Keeps the renderer's presented picture registered as the 3D view's texture.
void register_model_image(HostUi& host, engine::World& w) {
  std::optional<render::sheets::ReportedImage> reported;
  if (host.viewer->app.state().model_view)
    if (auto image = render::model_image(w)) reported = render::sheets::ReportedImage{*image, true};
  render::sheets::register_viewport(reported, host.model_viewport, *w.res<render::GpuDevice>().device, *host.registry);
}

void interface_pass(HostUi& host, engine::WindowControl& window, const engine::Waker& waker, double time,
                    window_stills::WindowStills* stills) {
  auto [pw, ph] = window.pixel_size();
  const float ppp = window.scale() > 0 ? window.scale() : 1.0f;
  gui::RawInput raw;
  raw.time = time;
  raw.pixels_per_point = ppp;
  raw.screen_rect = gui::Rect{{0, 0}, {static_cast<float>(pw) / ppp, static_cast<float>(ph) / ppp}};
  raw.events = std::move(host.interface_events);
  raw.modifiers = host.held_modifiers;
  host.interface_events.clear();

  auto& viewer = *host.viewer;
  desk_services::Facts facts;
  facts.window = &window;
  facts.fullscreen = viewer.window_state && viewer.window_state->current().fullscreen;
  facts.wall_clock = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  facts.model_size_px = {static_cast<float>(host.model_view_px[0]), static_cast<float>(host.model_view_px[1])};
  facts.sheets = host.sheets.get();
  facts.model_texture = host.model_viewport.texture;
  facts.textures = host.registry;
  facts.wake = [waker] { waker.wake("home loaders"); };
  desk_services::fill(host.desk_services, viewer, host.desktop, host.diagnostics, facts);
  desk_services::fill_loaders(host.desk_services, host.desk_state, viewer.app, host.desktop, facts);
  host.desk_services.still = stills;
  host.desk_services.memory_shown = false;
  // The pass that first lays out a sheet is run again before it is painted:
  // what the first pass measured (the floating zoom bar's size, the focus it
  // gave the canvas, the toolbar's buttons) stands where it belongs in the
  // frame that first shows the page, rather than one frame later.
  const bool calm = raw.events.empty();
  auto out = host.context->run(raw, [&](gui::Context& ctx) {
    host.sheets->prepare(ctx);
    host.desk->ui(ctx, host.desk_services);
    host.sheets->upload(ctx);
    if (!host.sheet_laid_out && host.sheets->showing()) {
      host.sheet_laid_out = true;
      if (calm) ctx.request_discard();
    }
  });
  host.sheets->acknowledge();
  host.services.memory_shown = host.desk_services.memory_shown;
  host.model_view_px = content_px(*host.desk, ppp);
  host.painted = std::move(out.primitives);
  for (auto& t : out.textures_set) host.texture_sets.push_back(std::move(t));
  for (auto id : out.textures_free) host.texture_frees.push_back(id);
  host.repaint_after = out.repaint_after;
  host.access = std::move(out.access);
  if (!out.platform.copied_text.empty()) window.set_clipboard_text(out.platform.copied_text);
  // A captured fly-through shows and hides the pointer itself.
  if (!host.flight.captured) window.set_pointer_shape(input::pointer_shape(out.platform));
  if (desk_services::carry_out(host.desk_services, viewer, host.services, out.platform.fullscreen).quit)
    host.quit = true;
  if (stills) stills->carry_out(host.desk_services, host.desktop.save);
}

// A sheet the application shows is coming in until the window has followed
// it, its tiles have settled and a presented frame has shown it so. The
// recent-file preview waits for it, and so do the model programs held from
// the start (until the read the start began has ended and no sheet is coming
// in): released once, never held again. A sheet settled in this frame is
// shown by its swap: the next frame lets the work go.
void hold_warming(HostUi& host, render::ModelBridge& bridge, engine::Redraw& redraw) {
  const bool settled = host.sheets && host.sheets->showing() && host.sheets->settled();
  const bool sheet_coming_in = host.sheets && host.viewer && WindowSheets::wanted(host.viewer->app) &&
                               !(settled && host.sheets->shown_settled());
  if (sheet_coming_in && settled) redraw.request(std::chrono::nanoseconds{0}, "sheet shown");
  const bool held = hold_preview_warming(host.warming_held_since, sheet_coming_in, Clock::now());
  host.desktop.persistence.warming().hold(held);
  if (bridge.hold_warm_up && host.viewer) {
    bridge.hold_warm_up = held || host.viewer->app.state().reader.loading().has_value();
    if (!bridge.hold_warm_up) startup_trace::mark("model programs' warm-up let go");
  }
}

}  // namespace

void sync_model_ui(viewer::Viewer& viewer, const render::ModelReport& report, render::PresentationOutcome outcome,
                   const render::GpuCompletion& completion) {
  auto& app = viewer.app;
  const auto& reader = app.state().reader;
  if (reader.model_parked()) {
    if (auto error = completion.pipeline_error()) {
      app.model_presented(reader.generation(), app::Failure(app::FailureCode::ViewerFailed).with_cause(*error));
      outcome = std::monostate{};
    }
  }
  if (const auto* presented = std::get_if<render::Presented>(&outcome); presented && presented->generation == reader.generation())
    app.model_presented(presented->generation, std::nullopt);
  if (const auto* failed = std::get_if<render::Failed>(&outcome); failed && failed->generation == reader.generation())
    app.model_presented(failed->generation, app::Failure(app::FailureCode::ViewerFailed).with_cause(failed->message));
  viewer.report.diagnostics = report.status;
  viewer.report.model_detail_settled = report.presented_image && !report.redraw_after;
  viewer.report.adopt_scene(app.state().model_view ? app.state().reader.shown_model() : nullptr);
  viewer.report.completion = completion;
  viewer.report.admitted_meshes = report.draws;
}

void set_window_icon(HostUi& host, engine::WindowControl& window) {
  // The icon decoded while the window came up; decoded here when that failed.
  std::expected<branding::Image, std::string> icon = std::unexpected(std::string("not decoded"));
  if (host.icon_loading.valid())
    if (auto decoded = host.icon_loading.join()) icon = std::move(*decoded);
  if (!icon) icon = branding::icon();
  if (!icon) return;
  if (window.set_icon(icon->rgba, icon->width, icon->height)) host.icon_set = true;
}

void draw(engine::World& w, const sun::DateTime& local) {
  HostUi& host = host_of_world(w);
  if (!host.context) return;
  auto& window = *engine::window_control(w);
  if (!host.viewer)
    if (auto built = initialize(w, host); !built) {
      log_event(LogLevel::Error, "Interface could not be built", {{"target", "vornet::host"}, {"error", built.error()}});
      return;
    }
  auto& viewer = *host.viewer;
  auto& report = w.res<render::ModelReport>();
  const auto& completion = w.res<render::GpuCompletion>();
  observe_window(viewer, window);
  if (host.caps) viewer.msaa = msaa_support(*host.caps);
  sync_model_ui(viewer, report, report.take_presentation(), completion);
  hold_warming(host, w.res<render::ModelBridge>(), w.res<engine::Redraw>());
  poll_services(host, completion);
  window_control::poll(host, w);
  if (auto event = host.launch.event(viewer.app)) launch::emit(*event);
  const auto* still = w.get<render::Still>();
  if (auto repaint = still_sun::tick(viewer, local, window.focused(), Clock::now(), still && still->holds_view()))
    w.res<engine::Redraw>().request(*repaint, "sunlight");
  host.sheets->release_finished();
  host.sheets->follow(viewer.app);
  if (viewer.app.state().model_view && viewer.app.state().settings.render_scale == app::settings::RenderScale::Automatic)
    if (auto settle = viewer.resolution.frame(viewer.app.state().model.camera, Clock::now(), host.paced))
      w.res<engine::Redraw>().request(*settle, "render scale settling");
  register_model_image(host, w);
  // The sunlight panel's Now and Follow read the local clock through the desk.
  host.desk_services.model.local_now = local;
  // The agents' panel is refilled after each pass; the first pass draws its
  // toolbar button from a fill of its own, not one frame after the window.
  if (!host.desk_services.agents.feature_shown) window_control::agents_frame(host, w);
  interface_pass(host, window, w.res<engine::Waker>(),
                 std::chrono::duration<double>(Clock::now().time_since_epoch()).count(), window_stills::bind(w));
  if (std::exchange(host.quit, false)) w.res<engine::Redraw>().exit();
  // The reader may have finished in this frame's poll: the sheet it shows
  // holds the preview before the services' closing poll could start it.
  hold_warming(host, w.res<render::ModelBridge>(), w.res<engine::Redraw>());
  finish_services(host, w, completion);
  window_control::agents_frame(host, w);
  window_control::observe(host, w);
  request_model(host, w.res<render::ModelBridge>());
  // The agents' still, with the availability after this frame's model request.
  if (auto* stills = window_stills::bind(w); stills && host.control) {
    auto* redraw = &w.res<engine::Redraw>();
    stills->control_step(*host.control, [redraw](std::chrono::milliseconds after) { redraw->request(after, "control still"); });
  }
  if (viewer.window_state) follow_window_mode(host.applied_mode, viewer.window_state->current().fullscreen, window);
}

bool hold_preview_warming(std::optional<std::chrono::steady_clock::time_point>& since, bool sheet_coming_in,
                          std::chrono::steady_clock::time_point now) {
  if (!sheet_coming_in) {
    since.reset();
    return false;
  }
  if (!since) since = now;
  return now - *since < kPreviewWarmingHold;
}

void follow_window_mode(std::optional<engine::WindowMode>& applied, bool fullscreen, engine::WindowControl& window) {
  const auto wanted = fullscreen ? engine::WindowMode::BorderlessFullscreen : engine::WindowMode::Windowed;
  if (!applied) applied = window.mode();
  if (*applied == wanted) return;
  window.set_mode(wanted);
  applied = wanted;
}

bool pending_work(HostUi& host) {
  if (!host.viewer) return false;
  const auto& reader = host.viewer->app.state().reader;
  return !reader.idle() || (host.sheets && host.sheets->busy()) || desktop::services::workers_busy(host.desktop) ||
         host.desktop.dialog_open() || host.desktop.maintenance.running() || !host.dropped.empty();
}

void schedule_redraw(engine::World& w) {
  HostUi& host = host_of_world(w);
  auto& redraw = w.res<engine::Redraw>();
  std::optional<Clock::duration> delay;
  if (host.repaint_after && std::isfinite(*host.repaint_after))
    delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(*host.repaint_after, 0.0)));
  if (host.repaint_resized) delay = Clock::duration::zero();
  for (const auto& asked : {host.flight_repaint, host.services_repaint})
    if (asked && (!delay || *asked < *delay)) delay = std::chrono::duration_cast<Clock::duration>(*asked);
  const bool pending = pending_work(host) || !host.texture_sets.empty();
  redraw.request(pacing::reactive_wait(delay, pending), pending ? "background work" : "interface");
}

}  // namespace vornet::host
