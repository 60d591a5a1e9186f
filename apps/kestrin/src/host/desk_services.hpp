#pragma once
// The interface's per-frame services record, as the window host keeps it: the
// host's facts copied in before `Desk::ui`, and the interface's requests
// carried out after it (file actions through the desktop services, cache
// maintenance, quitting, full screen, the fly-through's state).
#include <functional>
#include <memory>
#include <optional>

#include <gui/context.hpp>
#include <vornet-desk/services.hpp>

#include "host/desk_home.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-desktop/sheet_export_details.hpp"
#include "vornet-desktop/services.hpp"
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
  std::shared_ptr<gui::TextureRegistry> textures;  // the interface's registered pictures
  std::function<void()> wake;                      // asks the window for a frame (home loaders)
};

// The export dialog's facts of one sheet, read by the desktop library's
// details loader from the application's reader.
class SheetDetailsLoader final : public ui::SheetDetailsSource {
 public:
  explicit SheetDetailsLoader(const app::application::Application& app) : app_(&app) {}
  ui::SheetDetails poll(std::uint64_t row, std::uint64_t document) override;

 private:
  const app::application::Application* app_;
  desktop::sheet_export_details::Details details_;
};

// The interface's form of the loader's answer (none: still being read).
ui::SheetDetails shown_details(const std::optional<desktop::sheet_export_details::Result>& result);

// What the host keeps for the services record across frames.
struct State {
  desk_home::Loaders home;
  std::unique_ptr<SheetDetailsLoader> details;  // made with the application
};

void fill(ui::Services& services, const viewer::Viewer& viewer, desktop::Desktop& desktop,
          const desktop::cache_diagnostics::CacheDiagnostics& diagnostics, const Facts& facts);
// The home loaders, fed with the requests the interface left last frame, and
// the sheet details; before `Desk::ui`, after `fill`.
void fill_loaders(ui::Services& services, State& state, const app::application::Application& app,
                  desktop::Desktop& desktop, const Facts& facts);

// The interface's copy of the export and still-save states.
ui::JobStatus export_job(const desktop::sheet_export::Status& status, bool reveal_failed);
ui::JobStatus still_job(desktop::still_save::State state);
// The same for the saver, with the file a replacement question names.
ui::JobStatus still_job(const desktop::still_save::Save& save);

// The desktop's form of an interface file action; none for actions the
// desktop services cannot take without more than the interface gave.
std::optional<desktop::FileAction> file_action(const ui::FileAction& action);

// What the host does with the interface's requests of this frame.
struct Outcome {
  bool quit = false;
};
Outcome carry_out(ui::Services& services, viewer::Viewer& viewer, desktop::services::Frame& frame,
                  std::optional<bool> fullscreen);

}  // namespace vornet::host::desk_services
