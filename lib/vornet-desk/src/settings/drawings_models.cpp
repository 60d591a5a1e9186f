// The Drawings page (background, sheet shadow, link markers) and the Models
// page (3D quality preset, graphics values, navigation).
#include <vornet-desk/kit/controls.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/settings/parts.hpp>

#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <cmath>

#include "vornet-view/scene/environment.hpp"

namespace vornet::ui::settings {

namespace models_detail {

using app::settings::EdgeSmoothing;
using app::settings::QualityPreset;
using app::settings::RenderScale;
using app::settings::Settings;
using app::settings::ShadowQuality;
using app::settings::TextureResolution;

struct Values {
  RenderScale scale;
  EdgeSmoothing smoothing;
  TextureResolution textures;
  std::optional<ShadowQuality> shadows;
  bool glass, shading;
};

std::optional<Values> preset_values(QualityPreset p) {
  switch (p) {
    case QualityPreset::Best:
      return Values{RenderScale::Full, EdgeSmoothing::Sample8, TextureResolution::FullSource, ShadowQuality::VeryHigh, true, true};
    case QualityPreset::Balanced:
      return Values{RenderScale::Full, EdgeSmoothing::Automatic, TextureResolution::FullSource, ShadowQuality::High, false, true};
    case QualityPreset::Faster:
      return Values{RenderScale::ThreeQuarters, EdgeSmoothing::Off, TextureResolution::Half, ShadowQuality::Low, false, true};
    case QualityPreset::Fastest:
      return Values{RenderScale::Half, EdgeSmoothing::Off, TextureResolution::Quarter, std::nullopt, false, false};
    default: return std::nullopt;
  }
}

constexpr std::string_view kPresetNames[] = {"ui-automatic",      "ui-quality-best",    "ui-quality-balanced",
                                             "ui-quality-faster", "ui-quality-fastest", "ui-quality-custom"};

gui::Color32 canvas_of(const gui::Ui& ui) { return Palette::of(ui).canvas; }

}  // namespace models_detail

app::settings::Settings with_preset(app::settings::Settings s, app::settings::QualityPreset preset, app::settings::QualityPreset adapter) {
  using namespace models_detail;
  const bool automatic = preset == QualityPreset::Automatic;
  auto values = preset_values(automatic ? adapter : preset);
  if (!values) return s;
  s.automatic_quality = automatic;
  s.render_scale = automatic ? RenderScale::Automatic : values->scale;
  s.edge_smoothing = values->smoothing;
  s.texture_resolution = values->textures;
  s.shadows = values->shadows;
  s.glass_reflections = values->glass;
  s.enhanced_shading = values->shading;
  return s;
}

app::settings::QualityPreset adapter_preset(const Services& services) {
  return app::settings::automatic_for_adapter(services.renderer.software, services.renderer.adapter);
}

std::optional<std::uint8_t> sensitivity_from(float shown) {
  if (!std::isfinite(shown)) return std::nullopt;
  // Nearest tenth, the smaller on a tie.
  const double tenths = double(shown) * 10;
  double n = std::ceil(tenths - 0.5);
  return std::uint8_t(std::clamp(n, 1.0, 50.0));
}

void SettingsParts::drawings_page(gui::Ui& ui) {
  using namespace models_detail;
  auto& d = view.draft;
  style::group_heading(ui, msg::Plain{"ui-page"});
  kit::gap(ui, 8);
  controls::row(ui, msg::Plain{"ui-background"}, [&](gui::Ui& cell) {
    bool follow = !d.drawing_background.has_value();
    if (form_controls::checkbox::checkbox_text(cell, follow, message(cell.ctx(), msg::Plain{"ui-follow-theme"})).changed) {
      const gui::Color32 c = canvas_of(cell);
      if (follow) d.drawing_background.reset();
      else d.drawing_background = app::settings::Rgb{c.r, c.g, c.b};
    }
    cell.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
      preference_controls::reset(right, d.drawing_background, std::optional<app::settings::Rgb>{},
                                 msg::MessageId{msg::Plain{"ui-background"}});
    });
  });
  if (d.drawing_background) {
    const gui::Color32 c = canvas_of(ui);
    controls::color(ui, *d.drawing_background, {c.r, c.g, c.b}, msg::Plain{"ui-background-color"});
  }
  controls::checkbox(ui, d.drawing_shadow, true, msg::Plain{"ui-show-sheet-shadow"});
  kit::gap(ui, 16);
  style::group_heading(ui, msg::Plain{"ui-sheet-links"});
  kit::gap(ui, 8);
  controls::checkbox(ui, d.show_link_markers, true, msg::Plain{"ui-show-sheet-link-markers"});
}

void SettingsParts::models_page(gui::Ui& ui) {
  using namespace models_detail;
  gui::Context& ctx = desk.ctx;
  auto& d = view.draft;
  const QualityPreset adapter = adapter_preset(desk.services);
  style::group_heading(ui, msg::Plain{"ui-quality"});
  kit::gap(ui, 8);
  const QualityPreset current = app::settings::quality(d);
  QualityPreset picked = current;
  std::vector<std::pair<QualityPreset, MessageId>> options;
  for (auto p : {QualityPreset::Automatic, QualityPreset::Best, QualityPreset::Balanced, QualityPreset::Faster,
                 QualityPreset::Fastest})
    options.emplace_back(p, msg::Plain{kPresetNames[std::size_t(p)]});
  if (current == QualityPreset::Custom) options.emplace_back(QualityPreset::Custom, msg::Plain{"ui-quality-custom"});
  controls::choice(ui, picked, QualityPreset::Automatic, msg::Plain{"ui-3d-quality"}, options);
  if (picked != current) d = with_preset(d, picked, adapter);
  const QualityPreset now = app::settings::quality(d);
  if (now == QualityPreset::Automatic || now == QualityPreset::Custom)
    controls::field_note(ui, [&](gui::Ui& note) {
      const std::string text =
          now == QualityPreset::Automatic
              ? message(ctx, msg::Text{"ui-quality-automatic-note", message(ctx, msg::Plain{kPresetNames[std::size_t(adapter)]})})
              : message(ctx, msg::Plain{"ui-quality-custom-note"});
      gui::label(note, text, Palette::of(note).muted_text, note.style().font(gui::TextStyle::Small));
    });
  ui.add_space(8);
  controls::choice(ui, d.render_scale, RenderScale::Automatic, msg::Plain{"ui-3d-resolution"},
                   {{RenderScale::Automatic, msg::Plain{"ui-automatic"}},
                    {RenderScale::Full, msg::Plain{"ui-resolution-100"}},
                    {RenderScale::ThreeQuarters, msg::Plain{"ui-resolution-75"}},
                    {RenderScale::Half, msg::Plain{"ui-resolution-50"}}});
  controls::choice(ui, d.shadows, std::optional<ShadowQuality>(ShadowQuality::High), msg::Plain{"ui-shadows"},
                   {{std::nullopt, msg::Plain{"ui-off"}},
                    {ShadowQuality::Low, msg::Plain{"ui-quality-low"}},
                    {ShadowQuality::Medium, msg::Plain{"ui-quality-medium"}},
                    {ShadowQuality::High, msg::Plain{"ui-quality-high"}},
                    {ShadowQuality::VeryHigh, msg::Plain{"ui-quality-very-high"}},
                    {ShadowQuality::Ultra, msg::Plain{"ui-quality-ultra"}},
                    {ShadowQuality::Extreme, msg::Plain{"ui-quality-extreme"}}});
  if (d.shadows) {
    const auto level = view::ShadowQuality(std::uint8_t(*d.shadows));
    const std::uint32_t nominal = view::resolution_at_limit(level, 4294967295u);
    const std::uint32_t r = view::resolution_at_limit(level, desk.services.limits.max_texture_side);
    if (r < nominal)
      controls::field_note(ui, [&](gui::Ui& note) {
        gui::label(note, message(ctx, msg::Number{"ui-shadow-limit", double(r)}), Palette::of(note).muted_text,
                   note.style().font(gui::TextStyle::Small));
      });
  }
  controls::checkbox(ui, d.enhanced_shading, true, msg::Plain{"ui-enhanced-shading"});
  controls::checkbox(ui, d.glass_reflections, false, msg::Plain{"ui-glass-reflections"});
  ui.add_space(8);
  style::group_heading(ui, msg::Plain{"ui-navigation"});
  kit::gap(ui, 8);
  float shown = float(d.mouse_sensitivity) / 10.0f;
  controls::number_by(ui, numbers_of(desk.localization.regional()), shown, 1.0f, {0.1f, 5.0f}, {0.1, 1, 1},
                      msg::Plain{"ui-mouse-sensitivity-times"});
  if (auto n = sensitivity_from(shown)) d.mouse_sensitivity = *n;
  controls::checkbox(ui, d.invert_mouse_y, false, msg::Plain{"ui-invert-mouse-y"});
  controls::choice(ui, d.arrow_keys_walk, false, msg::Plain{"ui-arrow-keys-while-walking"},
                   {{false, msg::Plain{"ui-look-around"}}, {true, msg::Plain{"ui-walk-and-turn"}}});
  controls::checkbox(ui, d.navigation_help_automatic, true, msg::Plain{"ui-show-navigation-help-when-opening-models"});
}

}  // namespace vornet::ui::settings
