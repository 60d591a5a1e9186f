// The still's options editor: the frame guide over the 3D view and the
// modal with size (presets, fields, 3:2 lock), sampling, bounces, light
// multipliers and exposure.
#include <vornet-desk/kit/dialog.hpp>
#include <vornet-desk/still/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/number.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::still::options {

namespace options_detail {

// Lets the user edit a still's draft options in a modal, over a guide that marks the picture's
// frame in the 3D view. Draft::show draws both in one call: the guide from the options as they
// stand, then the controls, which write straight into options and lock_aspect. It returns one
// Action for the caller to carry out. While the 3:2 lock is on, an edited side goes through
// locked_from_width or locked_from_height, and both build the size in from_third. Validity is
// worked out after the last control, because the footer needs it for the Render button.
constexpr std::pair<std::uint32_t, std::uint32_t> kPresets[] = {{1050, 700}, {2100, 1400}, {2400, 1600}};

// Takes a third of the width, which is also half of the height, so the result is exactly 3:2 with
// no rounding. The clamp bounds the sizes to 96 × 64 up to 2448 × 1632, inside the 64 to 4096
// range of the number fields.
std::pair<std::uint32_t, std::uint32_t> from_third(std::uint32_t m) {
  m = std::clamp<std::uint32_t>(m, 32, 816);
  return {3 * m, 2 * m};
}

// Falls back to the plain digits when the context has no regional settings or the formatter gives
// no text, so a size can still be shown.
std::string regional(gui::Context& ctx, std::uint32_t v) {
  const std::string digits = std::to_string(v);
  if (auto r = ui::regional(ctx))
    if (auto text = r->numbers.decimal(digits, true)) return *text;
  return digits;
}

// A labelled row: the label, then `editor` in the rest of the row.
template <class F> void row(gui::Ui& ui, std::string_view label, F&& editor) {
  ui.horizontal([&](gui::Ui& r) {
    gui::Response l = gui::label(r, label);
    editor(r, l);
  });
}

}  // namespace options_detail

// Rounds to the nearest third: 1000 gives 1001 / 3 = 333 and so 999 × 666, while 1001 gives 334
// and so 1002 × 668. The sum is 64 bits wide so that adding 1 to the largest width cannot wrap to
// 0.
std::pair<std::uint32_t, std::uint32_t> locked_from_width(std::uint32_t width) {
  return options_detail::from_third(std::uint32_t((std::uint64_t(width) + 1) / 3));
}

// Halves the height rounding up, without an addition that could overflow: 701 - 350 = 351 gives
// 1053 × 702, and 700 stays at 1050 × 700.
std::pair<std::uint32_t, std::uint32_t> locked_from_height(std::uint32_t height) {
  return options_detail::from_third(height - height / 2);
}

std::string size_label(gui::Context& ctx, std::uint32_t width, std::uint32_t height) {
  return options_detail::regional(ctx, width) + " \u00d7 " + options_detail::regional(ctx, height);
}

gui::Rect guide_frame(gui::Rect viewport, float aspect) {
  const float w = viewport.width(), h = viewport.height();
  const gui::Vec2 size{std::min(w, h * aspect), std::min(h, w / aspect)};
  if (!std::isfinite(size.x) || !std::isfinite(size.y)) return viewport;
  return gui::Rect::from_center_size(viewport.center(), size);
}

// Edits take effect in options as they are made, and Cancel only reports the action: nothing here
// puts the earlier values back. The allowed flag governs Render alone, so the fields stay editable
// without it.
Action Draft::show(DeskFrame& desk, bool allowed, const std::optional<std::string>& refusal) {
  using namespace options_detail;
  gui::Context& ctx = desk.ctx;
  const gui::Rect viewport = desk.content_area;
  // The frame guide: darkened bands outside the picture and a white outline.
  if (viewport.width() > 0 && viewport.height() > 0) {
    const gui::LayerId layer{gui::Order::Middle, gui::Id::from("still-frame-guide")};
    gui::Painter p(&ctx, layer, viewport);
    // The casts come before the division, since 1050 / 700 in integers would be 1. The size is
    // read before the controls run, so an edit moves the guide in the next frame.
    const gui::Rect f = guide_frame(viewport, float(options.width) / float(options.height));
    const gui::Color32 shade{0, 0, 0, 70};
    // The side bands take the full height and the other two only the frame's width, so the
    // translucent shade is never laid twice over a corner. A band with no extent is skipped.
    if (f.min.x > viewport.min.x) p.rect_filled({viewport.min, {f.min.x, viewport.max.y}}, {}, shade);
    if (f.max.x < viewport.max.x) p.rect_filled({{f.max.x, viewport.min.y}, viewport.max}, {}, shade);
    if (f.min.y > viewport.min.y) p.rect_filled({{f.min.x, viewport.min.y}, {f.max.x, f.min.y}}, {}, shade);
    if (f.max.y < viewport.max.y) p.rect_filled({{f.min.x, f.max.y}, {f.max.x, viewport.max.y}}, {}, shade);
    p.rect_stroke(f, {}, gui::Stroke{2, gui::Color32::white()}, gui::StrokeKind::Inside);
  }

  Action action = Action::None;
  // The body sets this and the footer reads it, so the body section has to stay ahead of the
  // footer.
  bool valid = true;
  dialog::Dialog::make(gui::Id::from("still-options")).show(ctx, [&](dialog::Sections& s) {
    s.body(gui::Id::from("still-options-body"), std::nullopt, [&](gui::Ui& ui) {
      ui.set_min_height(0);
      style::styled_label(ui, style::dialog_title(message(ctx, msg::Plain{"ui-still-options"})));
      // Resolution.
      row(ui, message(ctx, msg::Plain{"ui-still-resolution"}), [&](gui::Ui& r, const gui::Response&) {
        std::vector<std::pair<std::uint32_t, std::string>> items;
        bool preset = false;
        for (std::uint32_t i = 0; i < 3; ++i) {
          items.emplace_back(i, size_label(ctx, kPresets[i].first, kPresets[i].second));
          preset |= kPresets[i] == std::pair{options.width, options.height};
        }
        // A size that matches no preset gets its own entry with id 3, so the list can show the
        // current size. It is absent when a preset matches.
        if (!preset) items.emplace_back(3, size_label(ctx, options.width, options.height));
        std::uint32_t current = 3;
        for (std::uint32_t i = 0; i < 3; ++i)
          if (kPresets[i] == std::pair{options.width, options.height}) current = i;
        auto picked = form_controls::choice::Choice<std::uint32_t>(gui::Id::from("still-resolution"), r.available_width())
                          .options(std::move(items))
                          .show(r, current);
        // Picking entry 3 keeps the current size, and the test also keeps the index inside
        // kPresets. The presets are all 3:2, so a pick does not break the lock.
        if (picked && *picked < 3) std::tie(options.width, options.height) = kPresets[*picked];
      });
      // The edits are only noted here and applied after both fields are drawn, because the lock
      // rewrites both sides.
      bool width_edit = false, height_edit = false;
      ui.horizontal([&](gui::Ui& r) {
        gui::label(r, message(ctx, msg::Plain{"ui-still-width"}));
        r.push_id("still-width", [&](gui::Ui& c) { width_edit = form_controls::number::number(c, options.width, {64, 4096}, "").changed; });
        gui::label(r, message(ctx, msg::Plain{"ui-still-height"}));
        r.push_id("still-height", [&](gui::Ui& c) { height_edit = form_controls::number::number(c, options.height, {64, 4096}, "").changed; });
      });
      // The edited side leads and the other follows: a height of 1000 gives 1500 × 1000. If both
      // changed in one frame, the width wins.
      if (lock_aspect && width_edit) std::tie(options.width, options.height) = locked_from_width(options.width);
      else if (lock_aspect && height_edit) std::tie(options.width, options.height) = locked_from_height(options.height);
      // Turning the lock on snaps the size at once, keeping the width as near as it can: 1920 ×
      // 1080 becomes 1920 × 1280. Turning it off leaves the size alone.
      if (form_controls::checkbox::checkbox_text(ui, lock_aspect, message(ctx, msg::Plain{"ui-still-lock-aspect"})).changed &&
          lock_aspect)
        std::tie(options.width, options.height) = locked_from_width(options.width);
      row(ui, message(ctx, msg::Plain{"ui-still-sample-count"}), [&](gui::Ui& r, const gui::Response&) {
        r.push_id("still-samples", [&](gui::Ui& c) { form_controls::number::number(c, options.samples, {64, 2048}, ""); });
      });
      form_controls::slider::slider(ui, options.max_bounces, {1, 64}, msg::Plain{"ui-still-max-bounces"});
      form_controls::slider::multiplier(ui, options.sky_light, {0, 16}, msg::Plain{"ui-still-sky-light"});
      form_controls::slider::multiplier(ui, options.indirect_light, {0, 16}, msg::Plain{"ui-still-indirect-light"});
      form_controls::slider::multiplier(ui, options.sun_strength, {0, 8}, msg::Plain{"ui-still-sun-strength"});
      form_controls::slider::multiplier(ui, options.sun_softness, {0, 16}, msg::Plain{"ui-still-sun-softness"});
      form_controls::slider::slider(ui, options.exposure, {-4, 4}, msg::Plain{"ui-still-exposure"});
      // Checked after the controls, so it judges the values of this frame. Having no still service
      // counts as invalid too.
      valid = desk.services.still && !desk.services.still->invalid(options);
      if (!valid) gui::label(ui, message(ctx, msg::Plain{"ui-still-size-limit"}), Palette::of(ctx).warning);
    });
    // The footer: a separator, then the two actions. A refused start says
    // why beside them, so the user is not left guessing.
    s.footer([&](gui::Ui& left) {
               if (refusal) gui::label(left, *refusal, Palette::of(ctx).warning);
             },
             [&](gui::Ui& r) {
               form_controls::button::Button cancel;
               cancel.label = message(ctx, msg::Plain{"ui-cancel"});
               cancel.id = gui::Id::from("still-options-cancel");
               if (cancel.ui(r).clicked) action = Action::Cancel;
               form_controls::button::Button render;
               render.label = message(ctx, msg::Plain{"ui-still-render"});
               render.tone = form_controls::ButtonTone::Primary;
               render.min_width = 64;
               render.id = gui::Id::from("still-options-render");
               // The scope has its own Ui, which keeps the disabled state to the Render button.
               r.scope([&](gui::Ui& b) {
                 b.set_enabled(valid && allowed);
                 if (render.ui(b).clicked && valid && allowed) action = Action::Render;
               });
             });
  });
  // Comes last, so Escape wins over a Render click in the same frame.
  if (ctx.consume_key(gui::Modifiers{}, gui::Key::Escape)) action = Action::Cancel;
  return action;
}

}  // namespace vornet::ui::still::options
