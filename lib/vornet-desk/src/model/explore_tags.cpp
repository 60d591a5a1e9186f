// The explore controls of the navigation bar, the Tags panel body and the
// inspection prompt.
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <cmath>

#include "vornet-l10n/interface.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::ui::model {

namespace explore_detail {
namespace cmd = app::application::command;
using form_controls::button::Button;

// True only while a model with meshes is shown, the reader is idle, nothing modal is up in the
// shell, and the model service holds the very scene the reader shows. The null test on shown has
// to stay ahead of the mesh tests, which dereference it. The help card asks the same question
// before it lists the E key.
bool explorable(const DeskFrame& desk) {
  const auto& s = desk.app.state();
  const auto& shown = s.reader.shown_model();
  return s.model_view && s.reader.idle() && !desk.shell.dialog_open && desk.shell.dialog == ShellDialog::None &&
         !desk.shell.picker_running && shown && shown->meshes && !shown->meshes->empty() &&
         desk.services.model.scene == shown;
}
}  // namespace explore_detail

// Draws one of two faces: the start button with any failure while the flight is idle, otherwise
// the speed readout with the gravity toggle and the standing-room notice. Both read the state anew
// on each call and change it through commands or a flight request.
void ModelParts::flight_controls(gui::Ui& ui) {
  using namespace explore_detail;
  gui::Context& ctx = desk.ctx;
  Flight& flight = desk.services.flight;
  if (flight.state == Flight::Idle) {
    const bool enabled = explorable(desk);
    bool clicked = false;
    ui.scope([&](gui::Ui& scoped) {
      scoped.set_enabled(enabled);
      Button b;
      b.label = message(ctx, msg::Plain{flight.failure ? "ui-try-again" : "ui-explore"});
      b.icon = Icon::Navigate;
      b.id = gui::Id::from("explore-button");
      gui::Response r = b.ui(scoped);
      tooltip::kestrin_tooltip(r, message(ctx, msg::Plain{"ui-explore-e-move-immediately-escape-releases-the-pointer"}));
      // The click is kept in a local and handled once the scope has closed, and it counts only if
      // exploring was possible when the button was drawn.
      clicked = r.clicked && enabled;
    });
    // The return means a failure from an earlier attempt is not drawn below the button in the
    // frame that starts a new one.
    if (clicked) {
      desk.dispatch(cmd::SetViewPanel{255});
      flight.request();
      return;
    }
    if (flight.failure) gui::label(ui, failure::text(ctx, *flight.failure));
    return;
  }
  // Two decimals at most: the stored speed is a float (1.4 would read 1.39999997).
  const double speed = std::round(double(flight.speed) * (flight.boost ? 4.0 : 1.0) * 100) / 100;
  // With 1.4 stored and boost on, the product times 100 is just under 560, rounds to 560 and shows
  // as 5.6.
  gui::Response speed_label = gui::label(ui, message(ctx, msg::Number{"ui-speed-value", speed}));
  tooltip::kestrin_tooltip(speed_label, message(ctx, msg::Plain{"ui-wheel-adjusts-movement-speed-escape-releases-the-pointer"}));
  if (desk.app.gravity_available()) {
    gui::separator(ui);
    const bool on = desk.app.state().settings.explore_gravity;
    Button g;
    g.label = message(ctx, msg::Plain{"ui-gravity"});
    g.selected = on;
    g.id = gui::Id::from("gravity-button");
    gui::Response r = g.ui(ui);
    tooltip::kestrin_tooltip(r, message(ctx, msg::Plain{"ui-toggle-gravity"}) + " (G)");
    // The command carries the opposite of the setting read for this draw, so the button's selected
    // look changes through the state and not through the click itself.
    if (r.clicked) desk.dispatch(cmd::SetExploreGravity{!on});
  }
  if (desk.app.state().model.walking.no_room > 0)
    gui::label(ui, message(ctx, msg::Plain{"ui-no-room-to-stand-here"}), Palette::of(ui).muted_text);
}

// Collects the rows first, draws a checkbox for each, and sends at most one change after the list
// is complete.
void ModelParts::tag_controls(gui::Ui& ui) {
  const view::SceneTags* tags = desk.app.model_tags();
  if (!tags) return;
  const std::set<std::uint32_t> hidden = desk.app.hidden_tags();
  // The untagged tag leads under the system's own name; the others follow in
  // their order with their names.
  std::vector<std::pair<std::uint32_t, std::string>> rows;
  if (tags->untagged) rows.emplace_back(*tags->untagged, message(desk.ctx, msg::Plain{"ui-element-untagged"}));
  // An index is the tag's position in names and is what the command refers to. With three names
  // and untagged at 1 the rows run 1, 0, 2. If untagged is empty the comparison holds for every
  // index, so no name is left out.
  for (std::uint32_t i = 0; i < tags->names.size(); ++i)
    if (i != tags->untagged) rows.emplace_back(i, tags->names[i]);
  std::optional<std::pair<std::uint32_t, bool>> changed;
  for (const auto& [index, text] : rows) {
    bool checked = !hidden.contains(index);
    // The widget id comes from the index, not the text, so two tags with the same name stay
    // separate checkboxes.
    ui.push_id(gui::Id::from("tag").with(std::uint64_t(index)), [&](gui::Ui& row) {
      if (form_controls::checkbox::checkbox_text(row, checked, text).changed) changed = {index, checked};
    });
  }
  if (!desk.app.saved_views().empty()) {
    ui.add_space(4);
    gui::label(ui, message(desk.ctx, msg::Plain{"ui-tags-scenes"}), Palette::of(ui).muted_text,
               ui.style().font(gui::TextStyle::Small));
  }
  // Sent only after the rows are drawn, so the loop works from one unchanged picture of the tags.
  // The checkbox value is visibility, the reverse of membership in the hidden set.
  if (changed) desk.dispatch(explore_detail::cmd::SetTagVisible{changed->first, changed->second});
}

// Shown only while one of the two inspect panels is active and the viewport's rectangle is known.
// It sits 24 points in from the top left corner: a viewport starting at (100, 60) puts it at (124,
// 84).
void ModelParts::inspection_prompt() {
  const std::uint8_t panel = desk.app.state().view_panel;
  if ((panel != app::application::kInspectPanel && panel != app::application::kInspectElementPanel) ||
      !view.viewport_rect)
    return;
  const gui::Rect v = *view.viewport_rect;
  bool done = false;
  gui::Response r = floating::Floating::make(gui::Id::from("inspection-prompt"), v.min + gui::Vec2{24, 24})
                        .show(desk.ctx, [&](gui::Ui& ui) {
                          ui.horizontal([&](gui::Ui& row) {
                            gui::label(row, message(desk.ctx, msg::Plain{"ui-inspect-click-a-model-surface"}));
                            explore_detail::Button b;
                            b.label = message(desk.ctx, msg::Plain{"ui-done"});
                            done = b.ui(row).clicked;
                          });
                        });
  desk.layout.occluders.push_back(r.rect);
  // The panel is dismissed after the card has been drawn and its rectangle recorded, so this
  // frame's layout still accounts for the prompt.
  if (done) dismiss_model_panel(false);
}

}  // namespace vornet::ui::model
