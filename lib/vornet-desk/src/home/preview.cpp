// Preview pictures registered as host images, drawn fitted with the drawing
// shadow, and the ink that stays legible over a preview's paper.
#include <vornet-desk/home/preview.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::preview_frame {

namespace preview_detail {

double linear(std::uint8_t c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(gui::Color32 c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

}  // namespace preview_detail

const Colours& Colours::of(bool dark) {
  using C = gui::Color32;
  static const Colours light{C::rgb(238, 241, 246), C::rgb(255, 255, 255), C::rgb(33, 43, 53),   C::rgb(86, 95, 106),
                             C::rgb(206, 213, 223), C::rgb(3, 110, 120),   C::rgb(255, 255, 255), C::rgb(140, 75, 5),
                             C::rgb(181, 38, 24),   C::rgb(246, 248, 251), C{2, 3, 3, 36},        C::rgb(155, 160, 164)};
  static const Colours night{C::rgb(24, 28, 32),    C::rgb(40, 42, 45),    C::rgb(237, 244, 255), C::rgb(184, 194, 207),
                             C::rgb(73, 81, 89),    C::rgb(130, 211, 222), C::rgb(23, 32, 42),    C::rgb(255, 202, 162),
                             C::rgb(255, 180, 168), C::rgb(49, 53, 58),    C{0, 0, 0, 82},        C::rgb(129, 133, 140)};
  return dark ? night : light;
}

std::expected<PreviewTexture, std::string> PreviewTexture::make(const std::shared_ptr<gui::TextureRegistry>& registry,
                                                                const document::Raster& image, std::uint32_t largest) {
  if (!registry) return std::unexpected(std::string("no texture registry"));
  if (image.width == 0 || image.height == 0 || image.width > largest || image.height > largest)
    return std::unexpected("preview of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                           " pixels exceeds the largest texture side " + std::to_string(largest));
  const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
  if (image.pixels.size() != pixels * 3) return std::unexpected(std::string("preview bytes do not match its size"));
  std::vector<std::uint8_t> rgba(pixels * 4);
  for (std::uint64_t i = 0; i < pixels; ++i) {
    rgba[i * 4] = image.pixels[i * 3];
    rgba[i * 4 + 1] = image.pixels[i * 3 + 1];
    rgba[i * 4 + 2] = image.pixels[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  auto id = registry->add_image("preview", image.width, image.height, std::move(rgba), gui::TextureFilter::Linear);
  if (!id) return std::unexpected(std::string("preview texture could not be registered"));
  PreviewTexture t;
  t.texture_ = gui::RegisteredTexture(registry, *id);
  t.size_ = {float(image.width), float(image.height)};
  return t;
}

gui::Rect fitted(gui::Rect box, gui::Vec2 size) {
  if (size.x <= 0 || size.y <= 0) return gui::Rect::from_center_size(box.center(), {0, 0});
  const float scale = std::max(0.0f, std::min((box.width() - 24) / size.x, (box.height() - 24) / size.y));
  return gui::Rect::from_center_size(box.center(), {size.x * scale, size.y * scale});
}

gui::Rect draw_preview_image(const gui::Painter& painter, const PreviewTexture& texture, gui::Rect box,
                             const app::settings::Settings& settings) {
  const gui::Rect r = fitted(box, texture.size());
  if (settings.drawing_shadow) {
    const float alpha = std::clamp(settings.drawing_shadow_opacity / 100.0f, 0.0f, 1.0f);
    painter.shadow(r, {}, gui::Shadow{{0, float(settings.drawing_shadow_offset)}, float(settings.drawing_shadow_blur), 0,
                                      gui::Color32::black().gamma_multiply(alpha)});
  }
  painter.add(gui::ImageShape{r, texture.id(), gui::Rect{{0, 0}, {1, 1}}, gui::Color32::white()});
  return r;
}

double contrast(gui::Color32 a, gui::Color32 b) {
  const double la = preview_detail::luminance(a), lb = preview_detail::luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

gui::Color32 fallback_ink(gui::Color32 bg) {
  for (gui::Color32 c : {gui::Color32::rgb(86, 95, 106), gui::Color32::rgb(184, 194, 207)})
    if (contrast(c, bg) >= 4.5) return c;
  return contrast(gui::Color32::black(), bg) >= contrast(gui::Color32::white(), bg) ? gui::Color32::black()
                                                                                      : gui::Color32::white();
}

}  // namespace vornet::ui::preview_frame
