#include "host/host_view.hpp"

#include "host/host_ui.hpp"
#include "host/output.hpp"

namespace vornet::host {

HostView host_view(engine::World& world) {
  auto& h = host_of_world(world);
  return HostView{
      .host = h,
      .viewer = h.viewer.get(),
      .sheets = h.sheets.get(),
      .context = h.context.get(),
      .desk = h.desk ? &*h.desk : nullptr,
      .control = h.control ? &*h.control : nullptr,
      .registry = h.registry.get(),
      .desktop = h.desktop,
      .diagnostics = h.diagnostics,
      .desk_services = h.desk_services,
      .model_viewport = h.model_viewport,
      .access = h.access,
      .painted = h.painted,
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

}  // namespace vornet::host
