// The appearance panel: the view's background, the manual lighting behind
// "Advanced lighting", the reset to what the model publishes and the way into
// the graphics settings. It edits a copy of the environment each frame and
// sends only what changed.
#include <vornet-desk/kit/controls.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/l10n.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <fmt/core.h>

#include "vornet-l10n/interface.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::ui::model {

namespace appearance_detail {

using vornet::model::Background;

// The light panel's captions: 12-point text on a 17-point line in the caption colour.
void light_caption(gui::Ui& ui, const MessageId& id) {
  gui::label(ui, message(ui.ctx(), id), Palette::of(ui).muted_text, gui::FontId{12, gui::FontFamily::Proportional});
}

// The fields the panel edits; the rest of the environment is not its own.
bool edited_differs(const view::Environment& a, const view::Environment& b) {
  return a.background != b.background || a.image != b.image || a.sun_degrees != b.sun_degrees ||
         a.illuminance_lux != b.illuminance_lux || a.ambient != b.ambient;
}

// An image's own name; one the model left unnamed goes by its place in the
// model's list, the only thing that tells such images apart.
std::string environment_label(const vornet::model::EnvironmentImage* image, std::size_t index) {
  if (image && !image->name.empty()) return image->name;
  return fmt::format("{} {}", vornet::model::name(Background::Environment), index + 1);
}

}  // namespace appearance_detail

bool ModelParts::appearance_controls(gui::Ui& ui) {
  namespace cmd = app::application::command;
  using namespace appearance_detail;
  gui::Context& ctx = desk.ctx;
  const auto& state = desk.app.state();
  const view::Environment current = state.model.environment;
  view::Environment edited = current;
  std::uint8_t lighting = state.lighting;
  const std::uint8_t lighting_before = lighting;

  std::vector<std::pair<Background, std::string>> options{
      {Background::White, message(ctx, msg::Plain{"ui-white"})},
      {Background::Black, message(ctx, msg::Plain{"ui-black"})},
      {Background::Gray, message(ctx, msg::Plain{"ui-gray"})},
      {Background::Gradient, message(ctx, msg::Plain{"ui-gradient"})},
      {Background::Sky, message(ctx, msg::Plain{"ui-sky"})}};
  // The published environment image, when the copy refers to one the model
  // has, under the name the model gives it.
  const auto& scene = state.reader.shown_model();
  if (scene && edited.image && *edited.image < scene->environment.images.size())
    options.emplace_back(Background::Environment, environment_label(scene->environment.images[*edited.image].get(), *edited.image));

  light_caption(ui, msg::Plain{"ui-background"});
  form_controls::choice::Choice<Background>(gui::Id::from("ui-background"), ui.available_width())
      .options(std::move(options))
      .edit(ui, edited.background);
  ui.add_space(4);

  const auto numbers = numbers_of(desk.localization.regional());
  form_controls::disclosure::disclosure(
      ui, message(ctx, msg::Plain{"ui-advanced-lighting"}), "appearance-advanced-lighting", false,
      [&](gui::Ui& body) {
        light_caption(body, msg::Plain{"ui-viewer-lighting"});
        form_controls::choice::Choice<std::uint8_t>(gui::Id::from("ui-viewer-lighting"), body.available_width())
            .options({{std::uint8_t{0}, message(ctx, msg::Plain{"ui-lit"})},
                      {std::uint8_t{1}, message(ctx, msg::Plain{"ui-unlit-inspection"})}})
            .edit(body, lighting);
        namespace controls = settings::controls;
        controls::number_by(body, numbers, edited.sun_degrees[0], 240.0f, {0.0f, 360.0f}, {1, 0, 1},
                            msg::Plain{"ui-direction"});
        controls::number_by(body, numbers, edited.sun_degrees[1], 35.0f, {-90.0f, 90.0f}, {1, 0, 1},
                            msg::Plain{"ui-altitude"});
        controls::number_by(body, numbers, edited.illuminance_lux, 10000.0f, {0.0f, 100000.0f}, {100, 0, 0},
                            msg::Plain{"ui-sun-illuminance-lux"});
        controls::number_by(body, numbers, edited.ambient, 350.0f, {0.0f, 2000.0f}, {10, 0, 0},
                            msg::Plain{"ui-ambient-fill"});
        gui::label(body, message(ctx, msg::Plain{"ui-manual-sun-help"}), Palette::of(body).muted_text,
                   body.style().font(gui::TextStyle::Small));
      });

  form_controls::button::Button reset;
  reset.label = message(ctx, msg::Plain{"ui-reset-to-published"});
  const bool reset_pressed = reset.ui(ui).clicked;
  form_controls::button::Button quality;
  quality.label = message(ctx, msg::Plain{"ui-shadows-and-quality-settings"});
  const bool quality_pressed = quality.ui(ui).clicked;

  if (reset_pressed) {
    desk.dispatch(cmd::ResetModelEnvironment{});
    desk.dispatch(cmd::SetModelLighting{0});
  } else {
    if (edited_differs(edited, current)) desk.dispatch(cmd::SetModelEnvironment{edited});
    if (lighting != lighting_before) desk.dispatch(cmd::SetModelLighting{lighting});
  }
  return quality_pressed;
}

}  // namespace vornet::ui::model
