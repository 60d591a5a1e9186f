// The live sunlight chip beside the viewing compass: while the sun study
// follows the clock, a small button that opens the sunlight panel.
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>

namespace vornet::ui::model {

// Works in two halves: the chip is drawn first with the click only noted in a local, and the panel
// is opened after the floating area has closed.
void ModelParts::sunlight_live(gui::Rect compass) {
  constexpr std::uint8_t kLightPanel = 2;
  const auto& state = desk.app.state();
  // With the light panel already open the chip has nothing to open, and without a viewport
  // rectangle there is nothing to place it against.
  if (!state.model.sunlight.following || state.view_panel == kLightPanel || !view.viewport_rect) return;
  const gui::Rect v = *view.viewport_rect;
  const bool beside = state.settings.compass_dock == app::settings::CompassDock::UpperRight;
  // The x is the chip's right edge next to an upper-right compass, else its left edge: a viewport
  // ending at 1000 gives 784.
  const gui::Vec2 at = beside ? gui::Vec2{compass.min.x - 8, v.min.y + 24} : gui::Vec2{v.max.x - 216, v.min.y + 24};
  bool pressed = false;
  gui::Response r = floating::Floating::make(gui::Id::from("sunlight-live"), at)
                        .pivot(beside ? gui::Align2::RightTop : gui::Align2::LeftTop)
                        .constrain_to(v)
                        .show(desk.ctx, [&](gui::Ui& ui) {
                          form_controls::button::Button b;
                          b.label = message(desk.ctx, msg::Plain{"ui-sunlight-live"});
                          b.id = gui::Id::from("sunlight-live-button");
                          pressed = b.ui(ui).clicked;
                        });
  desk.layout.occluders.push_back(r.rect);
  if (!pressed) return;
  // The tab is chosen before the panel opens.
  view.light_tab = LightTab::Sunlight;
  desk.dispatch(app::application::command::SetViewPanel{kLightPanel});
}

}  // namespace vornet::ui::model
