#include "host/host_view.hpp"

#include "host/host_ui.hpp"
#include "host/output.hpp"
#include "host/window_sheets.hpp"
#include "viewer/viewer.hpp"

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
