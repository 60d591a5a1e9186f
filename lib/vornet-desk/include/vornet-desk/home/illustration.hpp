#pragma once
// The home screen's illustration: the embedded artwork resampled to the
// pixel size it is painted at and handed to the renderer through the
// interface's texture registry, made again only when that size changes.
#include <gui/context.hpp>
#include <gui/texture_registry.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace vornet::branding {
class Artwork;
}

namespace vornet::ui::home {

class HomeIllustration {
 public:
  // The artwork's size in points (half its pixel size).
  static constexpr float kWidth = 896, kHeight = 1000;

  // Where the illustration goes inside `area`: centred, 24 points clear of
  // each side and at most 720 points on its longer side; none when no room
  // is left.
  static std::optional<gui::Rect> placed(gui::Rect area);
  // Its pixel size for `target` at `pixels_per_point`, each side 1..2048.
  static std::array<std::uint32_t, 2> pixels(gui::Rect target, float pixels_per_point);

  // Paints the illustration centred in `area` in `tint`. Nothing is painted
  // without a registry (no renderer takes pictures) or when the embedded
  // artwork cannot be read.
  void paint(const gui::Painter& painter, const std::shared_ptr<gui::TextureRegistry>& registry, gui::Rect area,
             float pixels_per_point, gui::Color32 tint);

  // The registered texture, once painted.
  [[nodiscard]] std::optional<gui::TextureId> texture() const;

 private:
  struct Made {
    std::weak_ptr<gui::TextureRegistry> registry;
    std::array<std::uint32_t, 2> size{};
    gui::RegisteredTexture texture;
  };
  std::shared_ptr<branding::Artwork> artwork_;
  std::optional<Made> made_;
};

// The tint the first-start view paints it in: `colour` scaled to 32 % in
// linear light, all four channels (so translucent).
gui::Color32 illustration_tint(gui::Color32 colour);

}  // namespace vornet::ui::home
