#pragma once
// The per-frame draw, the renderer's report and the redraw scheduling of the
// window host.
// Declarations only: the whole host state (host_ui.hpp) is for the sources
// that reach into it.
#include <chrono>
#include <optional>

#include "host/pacing.hpp"
#include "vornet-engine/window_control.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-sun/sun.hpp"

namespace vornet {
namespace engine {
class World;
}
namespace viewer {
struct Viewer;
}
namespace host::flight {
struct Surroundings;
}
}  // namespace vornet

namespace vornet::host {

struct HostUi;

// The whole viewer once: the first frame builds the application and the
// interface; every frame then observes the window, takes the renderer's
// report, runs the services, reports the launch, ticks the sunlight, draws
// the interface and hands the model request to the renderer.
void draw(engine::World& world, const sun::DateTime& local);

// Hands the renderer's outcome to the application and refreshes the report.
void sync_model_ui(viewer::Viewer& viewer, const render::ModelReport& report, render::PresentationOutcome outcome,
                   const render::GpuCompletion& completion);

// Whether background work is pending (the loop then wakes at least every 16 ms).
bool pending_work(HostUi& host);

// The reactive wait for the next frame, and the interface's close command.
void schedule_redraw(engine::World& world);

// The recent-file preview waits while the shown sheet's detail is still
// coming in (`since`: when that began), so on a start the first sheet
// settles before a second reader of the file takes the processor; after
// `kPreviewWarmingHold` (pacing.hpp) it goes ahead all the same.
bool hold_preview_warming(std::optional<std::chrono::steady_clock::time_point>& since, bool sheet_coming_in,
                          std::chrono::steady_clock::time_point now);

void set_window_icon(HostUi& host, engine::WindowControl& window);
// The window mode follows the stored full-screen choice, set only when it
// changes: setting it every frame makes the window system reconfigure.
void follow_window_mode(std::optional<engine::WindowMode>& applied, bool fullscreen, engine::WindowControl& window);
flight::Surroundings surroundings(const HostUi& host, engine::WindowControl& window);

}  // namespace vornet::host
