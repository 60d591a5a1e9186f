#pragma once
// What a drive of the whole host (a window check stepping the real window)
// reads and drives of the host each frame, by reference or pointer to types
// only declared here: a drive includes the headers of the parts it uses, not
// the whole host's state (host_ui.hpp), which costs every unit that parses it
// most of a gigabyte of compiler memory.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gui/access.hpp>
#include <gui/input.hpp>

namespace gui {
class Context;
class TextureRegistry;
struct ClippedPrimitive;
}  // namespace gui

namespace vornet {
namespace engine {
class World;
}
namespace viewer {
struct Viewer;
}
namespace ui {
class Desk;
struct Services;
}  // namespace ui
namespace control::exec {
class Control;
}
namespace desktop {
class Desktop;
namespace cache_diagnostics {
class CacheDiagnostics;
}
}  // namespace desktop
namespace render::sheets {
struct ModelViewport;
}
}  // namespace vornet

namespace vornet::host {

class WindowSheets;
struct HostUi;

// The host's parts as they are at the start of the frame it was taken in;
// the pointers are null while the part is absent (before the first frame
// built it).
struct HostView {
  HostUi& host;  // the whole host, for the host's own functions below
  viewer::Viewer* viewer;
  WindowSheets* sheets;
  gui::Context* context;
  ui::Desk* desk;
  control::exec::Control* control;
  gui::TextureRegistry* registry;
  desktop::Desktop& desktop;
  desktop::cache_diagnostics::CacheDiagnostics& diagnostics;
  ui::Services& desk_services;
  render::sheets::ModelViewport& model_viewport;
  gui::AccessTree& access;                        // what the interface described last frame
  const std::vector<gui::ClippedPrimitive>& painted;  // what the last presentation painted
  std::vector<gui::Event>& interface_events;      // this frame's, before the interface runs
};

// The view of the host that `world` holds.
HostView host_view(engine::World& world);

// Whether background work is pending (as the frame's wait reads it).
bool pending_work(const HostView& view);

// The name of the agent the control endpoint counts as connected, if any.
std::optional<std::string> connected_agent(const HostView& view);

}  // namespace vornet::host
