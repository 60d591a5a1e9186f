// The host assembly: the window, the renderer, and the per-frame systems in
// their schedules, then the event loop until the viewer exits.
#include <cstdio>

#include <fmt/format.h>
#include <gui/renderer.hpp>

#include "host/frame.hpp"
#include "host/host.hpp"
#include "host/host_ui.hpp"
#include "host/startup_trace.hpp"
#include "host/window_control.hpp"
#include "host/window_sheets.hpp"
#include "host/window_stills.hpp"
#include "viewer/viewer.hpp"
#include "window/early_start.hpp"
#include "vornet-base/warm_heap.hpp"
#include "vornet-control/discovery.hpp"
#include "texts.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-desktop/paths.hpp"
#include "vornet-render/host.hpp"
#include "vornet-render/still/trace.hpp"
#include "vornet-desk/kit/logo.hpp"
#include "vornet-desk/sheet/parts.hpp"

namespace vornet::host {

namespace {

constexpr std::uint32_t kDefaultWidth = 1280;
constexpr std::uint32_t kDefaultHeight = 800;
constexpr std::uint32_t kMinWidth = 800;
constexpr std::uint32_t kMinHeight = 600;
constexpr const char* kAppId = "org.kestrin.Kestrin";
// About what the first frame of a window of the default size takes from the
// main heap: the driver's textures and buffers, the first view's tiles and
// the interface.
constexpr std::size_t kFirstFrameHeap = std::size_t{32} << 20;

engine::WindowDesc window_description(const std::optional<desktop::WindowState>& state) {
  engine::WindowDesc desc;
  desc.title = "Kestrin";
  desc.app_id = kAppId;
  desc.width = kDefaultWidth;
  desc.height = kDefaultHeight;
  if (state && state->current().size) {
    desc.width = state->current().size->first;
    desc.height = state->current().size->second;
  }
  desc.min_width = kMinWidth;
  desc.min_height = kMinHeight;
  desc.centred = true;
  desc.fullscreen = state && state->current().fullscreen;
  desc.maximized = state && state->current().maximized;
  return desc;
}

desktop::launch::Options launch_options(const cli::LaunchOptions& options) {
  desktop::launch::Options launch{options.project, std::nullopt, options.unlit, options.json_events};
  if (options.occurrence)
    launch.occurrence = app::reader::EntrySelection{options.occurrence->kind == cli::OccurrenceKind::Model,
                                                    options.occurrence->index};
  return launch;
}

// What the first frame would otherwise make on the main thread after the
// window came up, made while the window and its graphics come up instead
// (the main thread then loads the graphics driver, and the other cores
// wait): the header logos decoded and scaled to their sizes at one pixel a
// point, kept by the shared artwork; the paper's grain; and whether stills
// can be traced, which the still controls ask each frame and which starts a
// ray tracing device once to tell. A frame that gets there first makes them
// itself.
void make_first_frame_ahead() {
  ui::sheet::prepare_paper();
  if (auto logos = ui::logo::Logos::make()) {
    auto scratch = std::make_shared<gui::TextureRegistry>();
    for (bool dark : {false, true}) {
      (void)logos->header.texture(scratch, 1.0f, dark);
      (void)logos->about.texture(scratch, 1.0f, dark);
    }
  }
  (void)render::still::tracing_supported();
}

}  // namespace

std::expected<void, RunFailure> run(const cli::LaunchOptions& options, const HostHooks& hooks) {
  startup_trace::mark("window module entered");
  // Set at the top of `main` already when the viewer runs; a host run some
  // other way sets it here, before its threads start.
  window_module::set_window_environment();
  // Window state: "window.json" beside the recent files.
  const auto history = desktop::paths::default_history_location();
  std::optional<desktop::WindowState> window_state = desktop::WindowState::load(
      history ? std::expected<std::filesystem::path, std::string>(desktop::paths::sibling(*history, "window.json"))
              : std::unexpected(history.error()));
  const auto description = window_description(window_state);
  // The host state first, so the file on the command line starts opening
  // while the window system, the window and its graphics come up. (A PDF
  // helper started now holds no descriptor of the window system's start:
  // helpers inherit only their own streams.)
  auto host = std::make_shared<HostUi>(desktop::Desktop::standard(), launch_options(options), std::move(window_state));
  // A file that is there and cannot be read is told once; the window then
  // opens at its defaults and its saves are refused for the same reason.
  if (const auto& unread = host->window_state->load_failure(); unread && history) {
    host->window_failure_told = *unread;
    std::string line = "Window state could not be read: " + unread->text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // A window of a known size (not maximised or full screen) knows where its
  // first sheet goes, so the sheet's first tiles are drawn while it comes up.
  std::optional<app::reader::FirstView> first_view;
  if (!description.maximized && !description.fullscreen)
    first_view = ui::Desk::first_view(description.width, description.height);
  host->launch.open_early(host->desktop.persistence.disk_cache(), first_view, host->desktop.budget);
  host->first_view = first_view;
  // A model on the command line is read up to its textures meanwhile: only
  // they wait for the GPU's formats.
  app::reader::FormatsLater formats;
  host->launch.supply_models(app::reader::session_models(formats));
  host->fonts_loading = spawn_named("kestrin-fonts", [] { return gui::Fonts::load(gui::Fonts::default_faces()); });
  host->icon_loading = spawn_named("kestrin-icon", [] { return branding::icon(); });
  host->texts_loading = spawn_named("kestrin-texts", [settings = host->desktop.persistence.settings_location()] {
    return prepare_texts(settings);
  });
  host->first_frame_ahead = spawn_named("kestrin-ahead", [] { make_first_frame_ahead(); });
  startup_trace::mark("opening started");
  if (hooks.opening_started) hooks.opening_started();
  if (auto started = engine::App::start_window_system(description); !started)
    return std::unexpected(RunFailure{started.error().detail, true});
  startup_trace::mark("window system started");
  // The window waits for the graphics driver's load: the heap the first
  // frame's allocations come from is backed meanwhile (as long as the load
  // goes on), and kept until that frame has been presented.
  if (engine::App::graphics_driver_loading()) {
    const std::size_t warmed = warm_heap(kFirstFrameHeap, [] { return engine::App::graphics_driver_loading(); });
    startup_trace::mark(fmt::format("heap warmed ({} MiB)", warmed >> 20));
  }
  auto made = engine::App::windowed(description);
  if (!made) return std::unexpected(RunFailure{made.error().detail, true});
  engine::App& app = *made;
  engine::World& world = app.world();
  // The driver loads on a thread of its own while the window system starts:
  // the window waited for it when it came later than that start.
  if (const auto begun = world.res<engine::Window>().driver_load_begun)
    startup_trace::mark_at("graphics driver load begun", *begun);
  if (const auto loaded = world.res<engine::Window>().driver_loaded)
    startup_trace::mark_at("graphics driver loaded", *loaded);
  startup_trace::mark(fmt::format("window and context made ({})", world.res<engine::Window>().gl_road));

  GraphicsFailure failure;
  render::GpuCompletion completion;
  auto& window = world.res<engine::Window>();
  // Each presentation of the first frames is marked when its swap returned.
  // Each presentation also tells the shown sheet (work held for its first
  // view waits until a frame has shown it), after the mark: the trace says
  // the frame was swapped before anything it lets go can start.
  auto swap = [swap = window.swap, presented = std::uint64_t{0}, shown = std::weak_ptr<HostUi>(host)]() mutable {
    swap();
    if (++presented <= startup_trace::kFramesMarked) startup_trace::mark(fmt::format("presentation {} swapped", presented));
    if (presented == 1) let_heap_shrink();
    if (auto h = shown.lock(); h && h->sheets) h->sheets->presented();
  };
  auto device = gpu::create_context_device(std::move(swap), window.width, window.height);
  if (!device) return std::unexpected(RunFailure{device.error().display(), true});
  // The model read ahead goes on to its textures now that the GPU's formats
  // are known, while the interface is built.
  const auto textures = render::model_texture_capabilities((*device)->caps());
  formats.supply({textures.bc, textures.etc2, textures.format});
  world.insert(render::GpuDevice{std::shared_ptr<gpu::Device>(std::move(*device))});
  startup_trace::mark("device made");

  // From here the engine owns the host state, so it goes before the window
  // and its graphics context at the end of the run.
  host->failure = failure;
  HostUi& ui = *host;
  world.insert(std::move(host));
  install_systems(app);
  app.set_quiet_wake([](engine::World& w, std::span<const std::string> causes) {
    return window_control::quiet_wake(host_of_world(w), w, causes);
  });
  const auto settings = desktop::paths::default_settings_location();
  ui.agents.emplace(settings ? std::expected<std::filesystem::path, std::string>(
                                      desktop::paths::sibling(*settings, "agent-access.json"))
                                : std::unexpected(settings.error()),
                       options.control_socket, options.agent_access, control::endpoint::discovery::folder());
  ui.agents->sync(ui.control, window_control::wake(world));
  agents::report_start(*ui.agents, options.json_events);

  engine::Waker waker = app.waker();
  // The one budget the renderer, the sheets and every content session share.
  const auto budget = ui.desktop.budget;
  if (auto installed = render::install(app, {budget, completion, [waker] { waker.wake("gpu"); }}); !installed)
    return std::unexpected(RunFailure{installed.error()});
  // A PDF's first page needs none of a model's programs: they are built once
  // its view is shown (the frames hand the hold on, see `draw`).
  world.res<render::ModelBridge>().hold_warm_up = window_module::opens_a_pdf(options);
  window_stills::install(app, ui.registry, [waker] { waker.wake("still"); });
  startup_trace::mark("renderer installed");
  if (hooks.before_run) hooks.before_run(app);

  auto ran = app.run();
  if (auto message = failure.message()) return std::unexpected(RunFailure{*message});
  if (!ran) return std::unexpected(RunFailure{texts::engine_failed()});
  return {};
}

}  // namespace vornet::host
