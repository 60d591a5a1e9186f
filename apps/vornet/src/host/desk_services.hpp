#pragma once
// The interface's per-frame services record, as the window host keeps it: the
// host's facts copied in before `Desk::ui`, and the interface's requests
// carried out after it (file actions through the desktop services, cache
// maintenance, quitting, full screen, the fly-through's state).
#include <optional>

#include <gui/context.hpp>
#include <vornet-desk/services.hpp>

#include "runtime/desktop.hpp"
#include "runtime/services.hpp"
#include "viewer/viewer.hpp"
#include "vornet-engine/window_control.hpp"

namespace vornet::host::desk_services {

// What the host knows this frame beyond the viewer and the desktop.
struct Facts {
  engine::WindowControl* window = nullptr;  // none: windowless
  bool fullscreen = false;
  double wall_clock = 0;
  std::optional<gui::TextureId> model_texture;
  gui::Vec2 model_size_px;
  ui::SheetPresenter* sheets = nullptr;
};

void fill(ui::Services& services, const viewer::Viewer& viewer, runtime::desktop::Desktop& desktop,
          const runtime::cache_diagnostics::CacheDiagnostics& diagnostics, const Facts& facts);

// The desktop's form of an interface file action; none for actions the
// desktop services cannot take without more than the interface gave.
std::optional<runtime::desktop::FileAction> file_action(const ui::FileAction& action);

// What the host does with the interface's requests of this frame.
struct Outcome {
  bool quit = false;
};
Outcome carry_out(ui::Services& services, viewer::Viewer& viewer, runtime::services::Frame& frame,
                  std::optional<bool> fullscreen);

}  // namespace vornet::host::desk_services
