#include "host/host_view.hpp"

#include <fmt/format.h>

#include "host/host_ui.hpp"
#include "host/output.hpp"
#include "host/startup_trace.hpp"
#include "host/window_sheets.hpp"
#include "viewer/viewer.hpp"
#include "vornet-sheets/magnifier.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::host {

HostView host_view(engine::World& world) {
  auto& h = host_of_world(world);
  return HostView{
      .host = h,
      .viewer = h.viewer.get(),
      .app = h.viewer ? &h.viewer->app : nullptr,
      .sheets = h.sheets.get(),
      .context = h.context.get(),
      .renderer = h.renderer.get(),
      .desk = h.desk ? &*h.desk : nullptr,
      .control = h.control ? &*h.control : nullptr,
      .registry = h.registry.get(),
      .desktop = h.desktop,
      .diagnostics = h.diagnostics,
      .desk_services = h.desk_services,
      .model_viewport = h.model_viewport,
      .access = h.access,
      .painted = h.painted,
      .shown = h.shown,
      .interface_events = h.interface_events,
  };
}

bool pending_work(const HostView& view) { return pending_work(view.host); }

std::optional<std::string> connected_agent(const HostView& view) {
  if (!view.control) return std::nullopt;
  auto agent = view.control->agent();
  if (!agent) return std::nullopt;
  return std::move(agent->name);
}

bool model_detail_settled(const HostView& view) { return view.viewer && view.viewer->report.model_detail_settled; }

float render_scale(const HostView& view) { return view.viewer ? view.viewer->resolution.scale : 1.0f; }

bool fullscreen(const HostView& view) {
  return view.viewer && view.viewer->window_state && view.viewer->window_state->current().fullscreen;
}

bool sheet_showing(const HostView& view) { return view.sheets && view.sheets->showing(); }

bool sheet_settled(const HostView& view) { return view.sheets && view.sheets->settled(); }

bool sheet_busy(const HostView& view) { return view.sheets && view.sheets->busy(); }

std::optional<gui::Rect> sheet_placed_px(const HostView& view) {
  return view.sheets ? view.sheets->placed_px() : std::nullopt;
}

std::optional<std::uint64_t> sheet_shown_entry(const HostView& view) {
  return view.sheets ? view.sheets->shown_entry() : std::nullopt;
}

bool sheet_has_picture(const HostView& view) { return view.sheets && view.sheets->has_picture(); }

const render::sheets::tiles::Tiles* sheet_tiles(const HostView& view) {
  return view.sheets ? &view.sheets->tiles() : nullptr;
}

const render::sheets::Magnifier* sheet_magnifier(const HostView& view) {
  return view.sheets ? &view.sheets->magnifier_state() : nullptr;
}

gui::Rect content_area(const HostView& view) { return view.desk ? view.desk->content_area() : gui::Rect{}; }

std::optional<gui::Rect> model_viewport_rect(const HostView& view) {
  return view.desk ? view.desk->widgets().model.viewport_rect : std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> model_render_size(const HostView& view) {
  return view.desk ? view.desk->widgets().model.render_size : std::pair<std::uint32_t, std::uint32_t>{1, 1};
}

}  // namespace vornet::host

// The start trace's reading of the host: its unit is one of those that parse
// the whole host state anyway, so the trace's own unit need not.
namespace vornet::host::startup_trace {

std::string content_state(const HostUi& host) {
  if (!host.viewer) return {};
  const auto& state = host.viewer->app.state();
  std::string out;
  auto add = [&out](std::string_view part) { out += (out.empty() ? " (" : ", ") + std::string(part); };
  if (state.reader.loading()) add("opening");
  if (state.reader.project()) add("read");
  if (state.model_view) add(host.model_viewport.texture ? "model shown" : "model view without picture");
  if (host.sheets && host.sheets->showing()) {
    add(host.sheets->settled() ? "sheet settled" : "sheet shown");
    if (const auto progress = host.sheets->tiles().memory_snapshot().progress)
      add(fmt::format("tiles {} of {}, {} wanted, batch {}, {}", progress->resident, progress->needed,
                      host.sheets->tiles().wanted.size(), host.sheets->tiles().job ? host.sheets->tiles().job->remaining.size() + 1 : 0,
                      host.sheets->tiles().warming_label));
  }
  if (host.viewer->report.model_detail_settled) add("model detail settled");
  return out.empty() ? out : out + ")";
}

}  // namespace vornet::host::startup_trace
