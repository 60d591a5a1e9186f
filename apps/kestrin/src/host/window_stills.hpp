#pragma once
// Path-traced stills in the window: the renderer's still installed in the
// app, the optional denoiser program adapted to it, the picture so far shown
// in the still dialog through the interface texture registry, the dialog's
// start, grade, close and save requests, and the agents' control stills on
// the same still.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <gui/texture_registry.hpp>
#include <vornet-desk/services.hpp>

#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/stills_window.hpp"
#include "vornet-desktop/still_save.hpp"
#include "vornet-app/failure.hpp"
#include "vornet-engine/app.hpp"
#include "vornet-desktop/still_denoiser.hpp"
#include "vornet-render/still.hpp"

namespace vornet::host::window_stills {

// The still's denoiser over the desktop library's denoiser program.
render::still::Denoiser adapt(desktop::still::Denoise denoise);
// The adapted denoiser when the program is found, else none.
std::optional<render::still::Denoiser> denoiser();

// A still failure as the interface shows it: its code, with the cause.
app::Failure failure_of(const render::still::StillFailure& failure);
// The dialog's view of the still.
ui::StillSnapshot snapshot_of(const render::StillCondition& condition,
                              const std::optional<render::still::StillFailure>& failure);
// The control's view of the still.
control::exec::still::Condition control_condition(const render::StillCondition& condition, bool failed);

// What the still dialog asks of the still saver.
desktop::still_save::Action save_action(const ui::StillRequest& request,
                                        std::shared_ptr<const render::still::Finished> finished);

// The still as the dialog and the agents see it; one per window. Main thread
// only: `frame` binds it to this frame's still, bridge and report.
class WindowStills final : public ui::StillControl {
 public:
  // `wake`: the window's thread-safe wake, for the agents' PNG encoder.
  WindowStills(std::shared_ptr<gui::TextureRegistry> registry, std::function<void()> wake);
  WindowStills(const WindowStills&) = delete;
  WindowStills& operator=(const WindowStills&) = delete;

  // Binds the still and its availability for the rest of the frame, and
  // keeps the picture so far registered as the preview texture.
  void frame(render::Still* still, std::uint8_t availability);

  [[nodiscard]] std::uint8_t availability() const override { return availability_; }
  [[nodiscard]] bool busy() const override;
  [[nodiscard]] ui::StillSnapshot snapshot() const override;
  [[nodiscard]] std::optional<std::string> invalid(const ui::StillOptions& options) const override;
  [[nodiscard]] bool denoiser_available() const override;
  std::expected<void, std::string> start(const ui::StillOptions& options) override;
  std::expected<void, std::string> set_adjustment(const ui::StillGrade& grade) override;
  void close() override;

  // The dialog's save request of this frame, carried out by the saver.
  void carry_out(ui::Services& services, desktop::still_save::Save& save) const;
  // The agents' still step (last in the frame).
  void control_step(control::exec::Control& control, const std::function<void(std::chrono::milliseconds)>& repaint);

  [[nodiscard]] std::optional<gui::TextureId> preview() const;

 private:
  class ControlPort;
  std::expected<void, std::string> start_options(const render::still::Options& options);

  std::shared_ptr<gui::TextureRegistry> registry_;
  std::function<void()> wake_;
  render::Still* still_ = nullptr;
  std::uint8_t availability_ = 1;
  gui::RegisteredTexture preview_;
  std::uint32_t preview_width_ = 0, preview_height_ = 0;
  std::uint64_t preview_revision_ = 0;
};

// Installs the still renderer and the window's stills (an engine resource
// holding a `std::shared_ptr<WindowStills>`).
void install(engine::App& app, std::shared_ptr<gui::TextureRegistry> registry, std::function<void()> wake);
// This frame's binding: the world's still and its availability now.
WindowStills* bind(engine::World& world);

}  // namespace vornet::host::window_stills
