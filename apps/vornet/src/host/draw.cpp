/*
 * Runs the interface's share of a frame on the host's state. `draw` builds the viewer on its first
 * run, takes in what the renderer reported, polls the services and the sheet, runs the interface,
 * and finally hands the renderer its next model request. The renderer's answer to that request is
 * read back at the start of a later `draw`. `schedule_redraw` then turns the remaining work and
 * repaint delays into the time of the next frame. All of it shares `HostUi` and the world's
 * resources.
 */
#include <cmath>

#include "vornet-branding/branding.hpp"
#include "host/output.hpp"
#include "launch.hpp"
#include "model_request.hpp"
#include "vornet-app/settings_rules.hpp"
#include "vornet-render/host.hpp"

namespace vornet::host {

namespace {

namespace cmd = app::application::command;
using Clock = std::chrono::steady_clock;

// The first frame: the application, its services, the launch, the interface.
void initialize(engine::World& w, HostUi& host) {
  // Default capabilities stand in when none were recorded, so the viewer can be built either way.
  const auto& caps = host.caps.value_or(gpu::Caps{});
  const auto textures = render::model_texture_capabilities(caps);
  content::textures::ModelTextureCapabilities model_caps{textures.bc, textures.etc2, textures.format};
  app::application::State state{app::reader::Reader(app::reader::session_models(model_caps))};
  state.reader.set_model_options(model_caps);
  auto viewer = std::make_unique<viewer::Viewer>(app::application::Application(std::move(state)));
  viewer->max_texture = caps.max_texture_2d;
  engine::Waker waker = w.res<engine::Waker>();
  // The waker is captured by value, because the callback lives on in the application after this
  // function returns.
  viewer->app.set_wake(std::make_shared<const std::function<void()>>([waker] { waker.wake("application"); }));
  host.services.start(viewer->app);
  host.launch.start(viewer->app, host.services.cache());

  // llvmpipe and softpipe are Mesa's software rasterizers, so a match means the CPU does the
  // drawing; the automatic resolution preset takes that into account.
  const bool cpu = caps.renderer.find("llvmpipe") != std::string::npos || caps.renderer.find("softpipe") != std::string::npos;
  viewer->resolution.preset = app::settings::automatic_for_adapter(cpu, caps.renderer);
  viewer->resolution.start = Clock::now();
  viewer->resolution.adaptive = view::AdaptiveScale::starting_at(viewer::Resolution::starting_scale(viewer->resolution.preset));
  std::string full = "OpenGL / " + caps.renderer + " / " + caps.vendor + " / " + caps.version;
  std::string brief = "OpenGL · " + caps.renderer;
  if (host.display_server) {
    full = *host.display_server + " / " + full;
    brief = *host.display_server + " · " + brief;
  }
  viewer->report.adapter = std::move(full);
  viewer->report.adapter_short = std::move(brief);
  // The exchange leaves the host's copy empty; from here on the viewer's copy is the one observed
  // and followed.
  viewer->window_state = std::exchange(host.window_state, std::nullopt);
  host.viewer = std::move(viewer);
  host.desk.emplace();
  w.res<engine::Redraw>().now("interface built");
}

void observe_window(viewer::Viewer& viewer, engine::WindowControl& window) {
  // Sizes are recorded only in windowed mode, so a fullscreen size never replaces the size to
  // restore.
  if (!viewer.window_state || window.mode() != engine::WindowMode::Windowed) return;
  const float s = window.scale() > 0 ? window.scale() : 1.0f;
  auto [pw, ph] = window.pixel_size();
  // Stored in scale-independent units: 1600 pixels at scale 1.25 are recorded as 1280. A scale of
  // zero or less counts as 1.
  viewer.window_state->observe(static_cast<float>(pw) / s, static_cast<float>(ph) / s, window.maximized());
}

// The services' share of the frame: open requests, the reader's step, the
// sheet presented in the frame it arrived, given-up models released.
void poll_services(HostUi& host, const render::GpuCompletion& completion) {
  auto& app = host.viewer->app;
  host.services.poll(app);
  if (app.prepare() && app.state().reader.sheet_parked()) app.dispatch(cmd::SheetPresented{std::nullopt});
  // What was given up is let go only after the GPU has finished its retirements, since earlier
  // frames may still be using it.
  if (app.state().reader.handover() != 2 && completion.retirements_complete()) app.settle_handover();
}

// Must run after the interface pass, which lays out the view size read here. An automatic render
// scale comes from the viewer's adaptive resolution; the other settings are fixed fractions.
void request_model(HostUi& host, render::ModelBridge& bridge) {
  const auto& viewer = *host.viewer;
  const auto& state = viewer.app.state();
  auto presentation = viewer.app.model_presentation();
  auto [vw, vh] = host.desk->model_view_px();
  const float scale = state.settings.render_scale == app::settings::RenderScale::Automatic ? viewer.resolution.scale
                      : state.settings.render_scale == app::settings::RenderScale::ThreeQuarters ? 0.75f
                      : state.settings.render_scale == app::settings::RenderScale::Half        ? 0.5f
                                                                                                : 1.0f;
  ModelFrame frame;
  // Rounded to whole pixels and never below 1, so a collapsed view still yields a valid target:
  // 1001 pixels at 0.75 become 751, and 0 becomes 1.
  frame.viewport_width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(vw * scale)));
  frame.viewport_height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(vh * scale)));
  frame.scene = host.bridge.scene(presentation.scene);
  // The aspect ratio uses the unscaled view size, so rounding the scaled one does not distort the
  // picture; the height is raised to 1 to avoid dividing by zero.
  if (presentation.scene)
    frame.camera = SceneBridge::camera(presentation.camera, *presentation.scene,
                                       static_cast<float>(vw) / static_cast<float>(std::max<std::uint32_t>(vh, 1)));
  frame.samples = viewer::samples_for(state.settings.edge_smoothing, viewer.msaa);
  frame.viewport_shown = state.model_view && !state.reader.loading().has_value();
  frame.texture_skip = static_cast<std::uint8_t>(state.settings.texture_resolution);
  bridge.request(model_request(presentation, std::move(frame)));
}

void interface_pass(HostUi& host, engine::WindowControl& window, double time) {
  auto [pw, ph] = window.pixel_size();
  const float ppp = window.scale() > 0 ? window.scale() : 1.0f;
  gui::RawInput raw;
  raw.time = time;
  raw.pixels_per_point = ppp;
  raw.screen_rect = gui::Rect{{0, 0}, {static_cast<float>(pw) / ppp, static_cast<float>(ph) / ppp}};
  raw.events = std::move(host.interface_events);
  // A moved-from vector has an unspecified content, so it is cleared before new events are
  // collected.
  host.interface_events.clear();
  auto out = host.context->run(raw, [&](gui::Context& ctx) { host.desk->ui(ctx, *host.viewer, host.sheet); });
  host.painted = std::move(out.primitives);
  // Texture changes are appended, while the painted primitives are replaced: a pass that is never
  // presented may be dropped, but its texture changes are still needed by later ones.
  for (auto& t : out.textures_set) host.texture_sets.push_back(std::move(t));
  for (auto& t : host.sheet.take_uploads()) host.texture_sets.push_back(std::move(t));
  for (auto id : out.textures_free) host.texture_frees.push_back(id);
  for (auto id : host.sheet.take_frees()) host.texture_frees.push_back(id);
  host.repaint_after = out.repaint_after;
  // An empty text means nothing was copied, and must not wipe the clipboard.
  if (!out.platform.copied_text.empty()) window.set_clipboard_text(out.platform.copied_text);
}

}  // namespace

// Tells the application how its model fared. Outcomes count only when their generation matches the
// reader's current one, so a late answer about an earlier model is ignored.
void sync_model_ui(viewer::Viewer& viewer, const render::ModelReport& report, render::PresentationOutcome outcome,
                   const render::GpuCompletion& completion) {
  auto& app = viewer.app;
  const auto& reader = app.state().reader;
  if (reader.model_parked()) {
    if (auto error = completion.pipeline_error()) {
      app.model_presented(reader.generation(), app::Failure(app::FailureCode::ViewerFailed).with_cause(*error));
      // A pipeline error settles the parked model, so the outcome is blanked to keep the checks
      // below from reporting it a second time.
      outcome = std::monostate{};
    }
  }
  if (const auto* presented = std::get_if<render::Presented>(&outcome); presented && presented->generation == reader.generation())
    app.model_presented(presented->generation, std::nullopt);
  if (const auto* failed = std::get_if<render::Failed>(&outcome); failed && failed->generation == reader.generation())
    app.model_presented(failed->generation, app::Failure(app::FailureCode::ViewerFailed).with_cause(failed->message));
  viewer.report.diagnostics = report.status;
  // Settled means that an image is on show and the renderer asks for no further redraw.
  viewer.report.model_detail_settled = report.presented_image && !report.redraw_after;
  viewer.report.adopt_scene(app.state().model_view ? app.state().reader.shown_model() : nullptr);
  viewer.report.completion = completion;
  viewer.report.admitted_meshes = report.draws;
}

void set_window_icon(HostUi& host, engine::WindowControl& window) {
  auto icon = branding::icon();
  if (!icon) return;
  if (window.set_icon(icon->rgba, icon->width, icon->height)) host.icon_set = true;
}

// The order matters: the renderer's report is taken in before the services step the reader, the
// sheet is polled before the interface draws it, and the model request follows the interface
// because it needs this frame's layout.
void draw(engine::World& w, const sun::DateTime& local) {
  HostUi& host = host_of_world(w);
  if (!host.context) return;
  auto& window = *engine::window_control(w);
  if (!host.viewer) initialize(w, host);
  auto& viewer = *host.viewer;
  auto& report = w.res<render::ModelReport>();
  const auto& completion = w.res<render::GpuCompletion>();
  observe_window(viewer, window);
  if (host.caps) viewer.msaa = msaa_support(*host.caps);
  sync_model_ui(viewer, report, report.take_presentation(), completion);
  poll_services(host, completion);
  if (auto event = host.launch.event(viewer.app)) launch::emit(*event);
  if (auto repaint = viewer.tick_sunlight(local, window.focused(), Clock::now()))
    w.res<engine::Redraw>().request(*repaint, "sunlight");
  auto [pw, ph] = window.pixel_size();
  engine::Waker waker = w.res<engine::Waker>();
  // The sheet image is limited by the adapter's largest texture, and to 8192 even where the
  // adapter allows more.
  host.sheet.poll(viewer.app, {pw, ph}, std::min<std::uint32_t>(viewer.max_texture, 8192),
                  [waker] { waker.wake("sheet image"); });
  if (viewer.app.state().model_view && viewer.app.state().settings.render_scale == app::settings::RenderScale::Automatic)
    if (auto settle = viewer.resolution.frame(viewer.app.state().model.camera, Clock::now()))
      w.res<engine::Redraw>().request(*settle, "render scale settling");
  interface_pass(host, window, std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
  // Flushed after the interface pass, so changes the user made in this frame are handed over in
  // the same frame.
  host.services.flush(viewer.app);
  request_model(host, w.res<render::ModelBridge>());
  if (viewer.window_state) follow_window_mode(host.applied_mode, viewer.window_state->current().fullscreen, window);
}

// `applied` holds the last mode asked for, starting from the window's actual mode. Comparing with
// it, and not with the window, means that each change is requested once and not again every frame.
void follow_window_mode(std::optional<engine::WindowMode>& applied, bool fullscreen, engine::WindowControl& window) {
  const auto wanted = fullscreen ? engine::WindowMode::BorderlessFullscreen : engine::WindowMode::Windowed;
  if (!applied) applied = window.mode();
  if (*applied == wanted) return;
  window.set_mode(wanted);
  applied = wanted;
}

bool pending_work(const HostUi& host) {
  if (!host.viewer) return false;
  const auto& reader = host.viewer->app.state().reader;
  return !reader.idle() || host.sheet.loading() || host.services.busy() || !host.dropped.empty() ||
         host.services.requests()->pending();
}

void schedule_redraw(engine::World& w) {
  HostUi& host = host_of_world(w);
  auto& redraw = w.res<engine::Redraw>();
  std::optional<Clock::duration> delay;
  // A non-finite delay means that the interface wants no repaint, so it sets no deadline; negative
  // delays become zero.
  if (host.repaint_after && std::isfinite(*host.repaint_after))
    delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(*host.repaint_after, 0.0)));
  // The shorter delay wins: with 0.5 s from the interface and 16 ms from the fly-through, the wait
  // is 16 ms.
  if (host.flight_repaint && (!delay || *host.flight_repaint < *delay))
    delay = std::chrono::duration_cast<Clock::duration>(*host.flight_repaint);
  // Texture changes still queued count as pending work, because they are applied only by a
  // presentation.
  const bool pending = pending_work(host) || !host.texture_sets.empty();
  redraw.request(pacing::reactive_wait(delay, pending), pending ? "background work" : "interface");
}

}  // namespace vornet::host
