#pragma once
// What a drive of the whole host (a window check stepping the real window)
// reads and drives of the host each frame, by reference or pointer to types
// only declared here: a drive includes the headers of the parts it uses, not
// the whole host's state (host_ui.hpp), which costs every unit that parses it
// most of a gigabyte of compiler memory. What drives ask most of the viewer,
// the sheet presenter and the desk are answered by functions defined with the
// host, so that a drive needs none of their headers for them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gui/access.hpp>
#include <gui/input.hpp>

namespace gui {
class Context;
class GlRenderer;
class ShownFrame;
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
namespace app::application {
class Application;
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
class Magnifier;
namespace tiles {
class Tiles;
}
}  // namespace render::sheets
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
  app::application::Application* app;  // the viewer's application (null without a viewer)
  WindowSheets* sheets;
  gui::Context* context;
  gui::GlRenderer* renderer;
  ui::Desk* desk;
  control::exec::Control* control;
  gui::TextureRegistry* registry;
  desktop::Desktop& desktop;
  desktop::cache_diagnostics::CacheDiagnostics& diagnostics;
  ui::Services& desk_services;
  render::sheets::ModelViewport& model_viewport;
  gui::AccessTree& access;                        // what the interface described last frame
  const std::vector<gui::ClippedPrimitive>& painted;  // what the last presentation painted
  const gui::ShownFrame& shown;                   // what the window shows (its last paint)
  std::vector<gui::Event>& interface_events;      // this frame's, before the interface runs
};

// The view of the host that `world` holds.
HostView host_view(engine::World& world);

// Whether background work is pending (as the frame's wait reads it).
bool pending_work(const HostView& view);

// The name of the agent the control endpoint counts as connected, if any.
std::optional<std::string> connected_agent(const HostView& view);

// The viewer's renderer report: the 3D view's detail has settled (false
// without a viewer).
bool model_detail_settled(const HostView& view);
// The 3D view's render scale as the viewer applies it now (1 without a viewer).
float render_scale(const HostView& view);
// Whether the viewer's window state records a full-screen window (false
// without a viewer or a window state).
bool fullscreen(const HostView& view);

// The shown sheet's presenter (each false or none without a presenter): a
// sheet is shown; its wanted tiles are resident and drawn; cancelled work or
// uploads still want frames; where it was placed last (physical pixels); the
// content entry of the sheet on the canvas; whether its overview is the
// sheet's picture rather than paper white.
bool sheet_showing(const HostView& view);
bool sheet_settled(const HostView& view);
bool sheet_busy(const HostView& view);
std::optional<gui::Rect> sheet_placed_px(const HostView& view);
std::optional<std::uint64_t> sheet_shown_entry(const HostView& view);
bool sheet_has_picture(const HostView& view);
// The shown sheet's tiles and measuring magnifier (null without a presenter).
const render::sheets::tiles::Tiles* sheet_tiles(const HostView& view);
const render::sheets::Magnifier* sheet_magnifier(const HostView& view);

// The desk's content area (points; empty without a desk), its 3D view's
// rectangle this frame (none without a desk) and that view's render target
// size (1 x 1 without a desk).
gui::Rect content_area(const HostView& view);
std::optional<gui::Rect> model_viewport_rect(const HostView& view);
std::pair<std::uint32_t, std::uint32_t> model_render_size(const HostView& view);

}  // namespace vornet::host
