// The Storage page (disk cache switch, limit, usage, location and the clear
// button) and the Advanced page (rendering, sheet shadow, preparation,
// renderer switches and diagnostics).
#include <vornet-desk/kit/controls.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/settings/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <fmt/format.h>

namespace vornet::ui::settings {

std::string cache_used(std::uint64_t bytes, const Numbers* numbers) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::uint64_t whole = bytes / kGiB, hundredths = ((bytes % kGiB) * 100) / kGiB;
  const std::string ascii = fmt::format("{}.{:02}", whole, hundredths);
  if (numbers)
    if (auto regional = numbers->decimal(ascii, false)) return *regional;
  return ascii;
}

namespace storage_detail {

std::string usage_text(gui::Context& ctx, const DiskCacheState& cache, const Numbers* numbers) {
  if (cache.busy) return message(ctx, msg::Plain{cache.clearing ? "ui-clearing" : "ui-calculating"});
  if (cache.used_bytes) return message(ctx, msg::Text{"ui-cache-used", cache_used(*cache.used_bytes, numbers)});
  return message(ctx, msg::Plain{"ui-not-available"});
}

}  // namespace storage_detail

void SettingsParts::storage_page(gui::Ui& ui) {
  gui::Context& ctx = desk.ctx;
  auto& d = view.draft;
  const Palette& p = Palette::of(ui);
  const DiskCacheState& cache = desk.services.disk_cache;
  const auto regional = desk.localization.regional();
  const Numbers* numbers = regional ? &regional->numbers : nullptr;
  controls::checkbox(ui, d.disk_cache_enabled, true, msg::Plain{"ui-enable-disk-cache"});
  ui.scope([&](gui::Ui& scoped) {
    scoped.set_enabled(d.disk_cache_enabled);
    controls::number_by(scoped, numbers_of(regional), d.disk_cache_gib, std::uint16_t{8}, {1, 64}, {1, 0, 0},
                        msg::Plain{"ui-cache-limit-gib"});
  });
  gui::label(ui,
             message(ctx, msg::Plain{d.disk_cache_enabled ? "ui-reuses-drawing-tiles-between-sessions"
                                                          : "ui-existing-files-are-retained-while-disk-caching-is-disabled"}),
             p.muted_text);
  kit::gap(ui, 16);
  gui::separator(ui);
  kit::gap(ui, 16);
  controls::row(ui, msg::Plain{"ui-generated-data"}, [&](gui::Ui& cell) {
    gui::label(cell, storage_detail::usage_text(ctx, cache, numbers), p.muted_text);
  });
  controls::row(ui, msg::Plain{"ui-cache-location"}, [&](gui::Ui& cell) {
    const std::string where = cache.location.value_or(message(ctx, msg::Plain{"ui-not-available"}));
    kit::line_label(cell, where, cell.style().font(gui::TextStyle::Body), p.text, cell.available_width(), 24, 14);
  });
  if (cache.cleared) gui::label(ui, message(ctx, msg::Plain{"ui-cache-cleared-drawing-tiles-will-regenerate-as-needed"}));
  if (cache.failure) {
    gui::label(ui, message(ctx, msg::Plain{"ui-cache-maintenance-could-not-finish"}), p.danger);
    form_controls::disclosure::disclosure(ui, message(ctx, msg::Plain{"ui-details"}), "cache-maintenance-details", false,
                                          [&](gui::Ui& body) { gui::label(body, *cache.failure); });
  }
  const bool enabled = !cache.busy && (cache.failure || (cache.used_bytes && *cache.used_bytes != 0));
  ui.scope([&](gui::Ui& scoped) {
    scoped.set_enabled(enabled);
    form_controls::button::Button b;
    b.label = message(ctx, msg::Plain{cache.failure ? "ui-try-again-alt" : "ui-clear-cache"});
    b.id = gui::Id::from("clear-cache-button");
    gui::Response r = b.ui(scoped);
    if (!r.clicked || !enabled) return;
    if (cache.used_bytes) view.cache_confirmation = CacheConfirmation{r.id, true};
    else desk.services.cache_request = CacheRequest::Measure;
  });
}

void SettingsParts::advanced_page(gui::Ui& ui) {
  using app::settings::EdgeSmoothing;
  using app::settings::TextureResolution;
  gui::Context& ctx = desk.ctx;
  auto& d = view.draft;
  const Palette& p = Palette::of(ui);
  const auto numbers = numbers_of(desk.localization.regional());
  gui::label(ui, message(ctx, msg::Plain{"ui-advanced-settings-help"}), p.muted_text);
  kit::gap(ui, 16);
  style::group_heading(ui, msg::Plain{"ui-rendering"});
  kit::gap(ui, 8);
  std::vector<std::pair<EdgeSmoothing, MessageId>> smoothing{{EdgeSmoothing::Automatic, msg::Plain{"ui-automatic"}},
                                                             {EdgeSmoothing::Off, msg::Plain{"ui-off"}},
                                                             {EdgeSmoothing::Smaa, msg::Plain{"ui-smaa-ultra"}},
                                                             {EdgeSmoothing::Taa, msg::Plain{"ui-taa"}}};
  const GraphicsLimits& limits = desk.services.limits;
  if (limits.msaa2) smoothing.emplace_back(EdgeSmoothing::Sample2, msg::Plain{"ui-2-msaa"});
  if (limits.msaa4) smoothing.emplace_back(EdgeSmoothing::Sample4, msg::Plain{"ui-4-msaa"});
  if (limits.msaa8 || d.edge_smoothing == EdgeSmoothing::Sample8)
    smoothing.emplace_back(EdgeSmoothing::Sample8, msg::Plain{"ui-8-msaa"});
  controls::choice(ui, d.edge_smoothing, EdgeSmoothing::Automatic, msg::Plain{"ui-edge-smoothing"}, smoothing);
  controls::choice(ui, d.texture_resolution, TextureResolution::FullSource, msg::Plain{"ui-texture-resolution"},
                   {{TextureResolution::FullSource, msg::Plain{"ui-full-resolution"}},
                    {TextureResolution::Half, msg::Plain{"ui-half-resolution"}},
                    {TextureResolution::Quarter, msg::Plain{"ui-quarter-resolution"}}});
  std::vector<std::pair<std::uint16_t, std::string>> rates{{0, message(ctx, msg::Plain{"ui-no-additional-limit"})}};
  for (std::uint16_t fps : {30, 60, 90, 120, 144, 240}) rates.emplace_back(fps, message(ctx, msg::Number{"ui-fps-value", double(fps)}));
  controls::choice_literal(ui, d.frame_limit, 30, msg::Plain{"ui-frame-rate-limit"}, rates);
  ui.add_space(8);
  style::group_heading(ui, msg::Plain{"ui-sheet-shadow"});
  kit::gap(ui, 8);
  ui.scope([&](gui::Ui& scoped) {
    scoped.set_enabled(d.drawing_shadow);
    controls::number_by(scoped, numbers, d.drawing_shadow_opacity, std::uint8_t{11}, {0, 100}, {1, 0, 0}, msg::Plain{"ui-opacity"});
    controls::number_by(scoped, numbers, d.drawing_shadow_blur, std::uint8_t{12}, {0, 32}, {1, 0, 0}, msg::Plain{"ui-softness-px"});
    controls::number_by(scoped, numbers, d.drawing_shadow_offset, std::uint8_t{2}, {0, 16}, {1, 0, 0},
                        msg::Plain{"ui-downward-offset-px"});
  });
  kit::gap(ui, 16);
  style::group_heading(ui, msg::Plain{"ui-drawing-preparation"});
  kit::gap(ui, 8);
  controls::number_by(ui, numbers, d.prefetch_rings, std::uint8_t{2}, {0, 4}, {1, 0, 0},
                      msg::Plain{"ui-nearby-preparation-tile-rings"});
  kit::gap(ui, 16);
  style::group_heading(ui, msg::Plain{"ui-renderer-switches"});
  kit::gap(ui, 8);
  struct Switch {
    bool* field;
    std::string_view label, tip;
  };
  for (const Switch& s : {Switch{&d.instancing, "ui-gpu-instancing", "ui-instancing-help"},
                          Switch{&d.frustum_culling, "ui-frustum-culling", "ui-frustum-help"},
                          Switch{&d.occlusion_culling, "ui-occlusion-culling", "ui-occlusion-help"},
                          Switch{&d.mipmaps, "ui-texture-mipmaps", "ui-mipmaps-help"}}) {
    ui.push_id(s.label, [&](gui::Ui& scoped) {
      controls::checkbox(scoped, *s.field, true, msg::Plain{s.label});
      gui::Response area = scoped.interact(scoped.min_rect(), scoped.make_id("help"), gui::Sense::hover());
      tooltip::kestrin_tooltip(area, message(ctx, msg::Plain{s.tip}));
    });
  }
  kit::gap(ui, 16);
  style::group_heading(ui, msg::Plain{"ui-diagnostics"});
  kit::gap(ui, 8);
  controls::checkbox(ui, d.show_fps, false, msg::Plain{"ui-show-fps"});
  controls::checkbox(ui, d.show_cache, false, msg::Plain{"ui-show-2d-cache-indicators"});
}

}  // namespace vornet::ui::settings
