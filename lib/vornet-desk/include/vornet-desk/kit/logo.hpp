#pragma once
// The header logo artwork as the interface draws it: one size in points, a
// light and a dark variant, each resampled to the screen's pixel size and
// handed to the renderer as a host image through the texture registry.
#include <gui/texture_registry.hpp>
#include <gui/ui.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vornet::branding {
class Artwork;
}

namespace vornet::ui::logo {

class HeaderLogo {
 public:
  // Decodes the two embedded variants (once per process); the error names
  // the image that could not be read.
  static std::expected<HeaderLogo, std::string> sized(gui::Vec2 points);

  // The variant for the theme at `pixels_per_point`, registered with
  // `registry`; none without a registry or when registering fails. A change of
  // theme, density or registry replaces the registration.
  std::optional<gui::TextureId> texture(const std::shared_ptr<gui::TextureRegistry>& registry, float pixels_per_point,
                                        bool dark);
  [[nodiscard]] gui::Vec2 points() const { return points_; }

 private:
  gui::Vec2 points_;
  std::shared_ptr<branding::Artwork> light_, dark_;
  struct Made {
    std::weak_ptr<gui::TextureRegistry> registry;
    std::uint32_t width = 0, height = 0;
    bool dark = false;
    gui::RegisteredTexture texture;
  };
  std::optional<Made> made_;
};

// The desk's two logos: the toolbar's and the about banner's.
struct Logos {
  HeaderLogo header;
  HeaderLogo about;
  static std::expected<Logos, std::string> make();
};

// Draws `logo` filling `rect` for the current theme with the accessible text
// "Kestrin"; the word mark stands in when no texture can be made (no
// registry: a windowless session or a test without a renderer).
gui::Response draw(gui::Ui& ui, HeaderLogo* logo, const std::shared_ptr<gui::TextureRegistry>& registry, gui::Rect rect,
                   gui::Id id, float word_mark_size);

}  // namespace vornet::ui::logo
