/*
 * Draws the brand logo from embedded light and dark artwork, with a text word mark where no image
 * can be had. The artwork is loaded when a logo is made, and each draw then asks for a texture
 * that fits the current pixel density and theme. That texture is kept between frames and rebuilt
 * when its pixel size, the theme or the registry changes.
 */
#include <vornet-desk/kit/logo.hpp>

#include <vornet-widgets/style.hpp>

#include <algorithm>
#include <cmath>

#include "vornet-branding/branding.hpp"

namespace vornet::ui::logo {

std::expected<HeaderLogo, std::string> HeaderLogo::sized(gui::Vec2 points) {
  auto light = branding::Artwork::embedded(branding::Artwork::Slot::HeaderLight);
  if (!light) return std::unexpected(light.error());
  auto dark = branding::Artwork::embedded(branding::Artwork::Slot::HeaderDark);
  if (!dark) return std::unexpected(dark.error());
  HeaderLogo logo;
  logo.points_ = points;
  logo.light_ = std::move(*light);
  logo.dark_ = std::move(*dark);
  return logo;
}

std::optional<gui::TextureId> HeaderLogo::texture(const std::shared_ptr<gui::TextureRegistry>& registry,
                                                  float pixels_per_point, bool dark) {
  // The comparison is negated so that a NaN density is refused as well.
  if (!registry || !light_ || !dark_ || !(pixels_per_point > 0) || !std::isfinite(pixels_per_point)) return std::nullopt;
  // Pixel sizes are bounded so that a wild density cannot ask for a huge image.
  const float scale = std::min(pixels_per_point, 8.0f);
  // At 106 by 30 points a density of 1.5 gives 159 by 45 pixels, while a density of 10 is cut to 8
  // and gives 848 by 240. The floor of one pixel keeps a tiny size from rounding to an empty
  // image.
  const auto width = static_cast<std::uint32_t>(std::max(1.0f, std::round(points_.x * scale)));
  const auto height = static_cast<std::uint32_t>(std::max(1.0f, std::round(points_.y * scale)));
  if (made_ && made_->registry.lock() == registry && made_->width == width && made_->height == height &&
      made_->dark == dark && registry->contains(made_->texture.id()))
    return made_->texture.id();
  // Cleared before the upload, so a failure leaves nothing cached and the next call tries again.
  made_.reset();
  branding::Image pixels = (dark ? dark_ : light_)->filtered(width, height);
  auto id = registry->add_image(dark ? "kestrin-header-dark" : "kestrin-header", pixels.width, pixels.height,
                                std::move(pixels.rgba), gui::TextureFilter::Linear);
  if (!id) return std::nullopt;
  made_ = Made{registry, width, height, dark, gui::RegisteredTexture(registry, *id)};
  return *id;
}

std::expected<Logos, std::string> Logos::make() {
  auto header = HeaderLogo::sized({106, 30});
  if (!header) return std::unexpected(header.error());
  auto about = HeaderLogo::sized({212, 60});
  if (!about) return std::unexpected(about.error());
  return Logos{std::move(*header), std::move(*about)};
}

gui::Response draw(gui::Ui& ui, HeaderLogo* logo, const std::shared_ptr<gui::TextureRegistry>& registry, gui::Rect rect,
                   gui::Id id, float word_mark_size) {
  gui::Response r = ui.interact(rect, id, gui::Sense::hover());
  ui.describe(r, gui::AccessInfo{gui::Role::Label, "Kestrin"});
  const Palette& p = Palette::of(ui);
  std::optional<gui::TextureId> texture;
  // A null logo, like one that yields no texture, falls through to the word mark.
  if (logo) texture = logo->texture(registry, ui.ctx().pixels_per_point(), ui.visuals().dark_mode);
  if (texture) {
    ui.painter().add(gui::ImageShape{rect, *texture, gui::Rect{{0, 0}, {1, 1}}, gui::Color32::white()});
  } else {
    ui.painter().text(rect.center(), gui::Align2::CenterCenter, "Kestrin",
                      gui::FontId{word_mark_size, gui::FontFamily::Semibold}, p.accent);
  }
  return r;
}

}  // namespace vornet::ui::logo
