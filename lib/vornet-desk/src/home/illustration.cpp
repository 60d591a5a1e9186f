#include <vornet-desk/home/illustration.hpp>

#include <algorithm>
#include <cmath>

#include "vornet-branding/branding.hpp"

namespace vornet::ui::home {

namespace {

constexpr float kMargin = 24;
constexpr float kLargest = 720;
constexpr std::uint32_t kLargestPixels = 2048;
constexpr float kTintScale = 0.32f;

float linear(std::uint8_t encoded) {
  const float c = float(encoded) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t encoded(float linear_value) {
  const float c = std::clamp(linear_value, 0.0f, 1.0f);
  const float e = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(e * 255.0f));
}

}  // namespace

std::optional<gui::Rect> HomeIllustration::placed(gui::Rect area) {
  const float scale = std::max(0.0f, std::min(std::min(area.width() - 2 * kMargin, kLargest) / kWidth,
                                               std::min(area.height() - 2 * kMargin, kLargest) / kHeight));
  if (!(scale > 0)) return std::nullopt;
  return gui::Rect::from_center_size(area.center(), {kWidth * scale, kHeight * scale});
}

std::array<std::uint32_t, 2> HomeIllustration::pixels(gui::Rect target, float pixels_per_point) {
  // A density that is no number paints at one pixel a point.
  const double ppp = std::isfinite(pixels_per_point) && pixels_per_point > 0 ? pixels_per_point : 1.0;
  const auto side = [ppp](float points) {
    const double px = std::round(static_cast<double>(points) * ppp);
    if (!(px >= 1)) return std::uint32_t{1};
    return px >= kLargestPixels ? kLargestPixels : static_cast<std::uint32_t>(px);
  };
  return {side(target.width()), side(target.height())};
}

void HomeIllustration::paint(const gui::Painter& painter, const std::shared_ptr<gui::TextureRegistry>& registry,
                             gui::Rect area, float pixels_per_point, gui::Color32 tint) {
  const auto target = placed(area);
  if (!target || !registry) return;
  if (!artwork_) {
    auto art = branding::Artwork::embedded(branding::Artwork::Slot::Home);
    if (!art) return;
    artwork_ = std::move(*art);
  }
  const auto size = pixels(*target, pixels_per_point);
  if (!made_ || made_->registry.lock() != registry || made_->size != size || !registry->contains(made_->texture.id())) {
    made_.reset();
    branding::Image image = artwork_->filtered(size[0], size[1]);
    auto id = registry->add_image("kestrin-home-illustration", image.width, image.height, std::move(image.rgba),
                                  gui::TextureFilter::Linear);
    if (!id) return;
    made_ = Made{registry, size, gui::RegisteredTexture(registry, *id)};
  }
  painter.add(gui::ImageShape{*target, made_->texture.id(), gui::Rect{{0, 0}, {1, 1}}, tint});
}

std::optional<gui::TextureId> HomeIllustration::texture() const {
  if (!made_) return std::nullopt;
  return made_->texture.id();
}

gui::Color32 illustration_tint(gui::Color32 colour) {
  // Premultiplied: the colour channels and the alpha all take the scale, the
  // colour channels in linear light.
  return {encoded(linear(colour.r) * kTintScale), encoded(linear(colour.g) * kTintScale),
          encoded(linear(colour.b) * kTintScale),
          static_cast<std::uint8_t>(std::lround(float(colour.a) * kTintScale))};
}

}  // namespace vornet::ui::home
