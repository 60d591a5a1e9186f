// The header logo registered at the screen's pixel size, per theme, and
// replaced (not added to) when the theme, density or registry changes.
#include <vornet-desk/kit/logo.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace logo = vornet::ui::logo;

// The one pending upload of `id`.
const gui::TextureDelta* upload(const gui::TextureRegistry::Pending& pending, gui::TextureId id) {
  // The pointer leads into the pending set passed in, so callers keep that set in a local for as
  // long as they use the result. It is null when nothing is queued for the id.
  auto it = std::ranges::find_if(pending.set, [&](const auto& d) { return d.id == id; });
  return it == pending.set.end() ? nullptr : &*it;
}

TEST(HeaderLogo, RegistersOnePictureAtThePixelSize) {
  auto logos = logo::Logos::make();
  ASSERT_TRUE(logos) << logos.error();
  auto registry = std::make_shared<gui::TextureRegistry>();
  // Without a registry, or at a density of 0, there is no size to draw at, so no texture comes
  // back.
  EXPECT_FALSE(logos->header.texture(nullptr, 1, false)) << "no registry, no picture";
  EXPECT_FALSE(logos->header.texture(registry, 0, false));

  const auto light = logos->header.texture(registry, 2, false);
  ASSERT_TRUE(light);
  EXPECT_EQ(logos->header.texture(registry, 2, false), light) << "kept while nothing changes";
  const auto pending = registry->take_pending();
  const auto* light_px = upload(pending, *light);
  ASSERT_NE(light_px, nullptr);
  // At density 2 this is 106 by 30 points.
  EXPECT_EQ(light_px->width, 212u);
  EXPECT_EQ(light_px->height, 60u);
  EXPECT_EQ(registry->name(*light), "kestrin-header");
  // Something of the artwork is drawn, and nothing outside its coverage.
  bool covered = false, bright = false;
  // Four bytes for each pixel with alpha last. With premultiplied colour no channel may exceed its
  // alpha, so a single larger one marks the picture as wrong.
  for (std::size_t i = 0; i + 3 < light_px->pixels.size(); i += 4) {
    covered |= light_px->pixels[i + 3] > 0;
    for (int c = 0; c < 3; ++c) bright |= light_px->pixels[i + c] > light_px->pixels[i + 3];
  }
  EXPECT_TRUE(covered);
  EXPECT_FALSE(bright) << "premultiplied";

  const auto dark = logos->header.texture(registry, 2, true);
  ASSERT_TRUE(dark);
  EXPECT_NE(dark, light);
  EXPECT_FALSE(registry->contains(*light)) << "the other theme's picture is released";
  EXPECT_EQ(registry->name(*dark), "kestrin-header-dark");
  const auto dark_pending = registry->take_pending();
  const auto* dark_px = upload(dark_pending, *dark);
  ASSERT_NE(dark_px, nullptr);
  // The light upload is still held in `pending` although its texture has been released, so the
  // pixels of both themes can be compared.
  EXPECT_NE(dark_px->pixels, light_px->pixels);

  const auto about = logos->about.texture(registry, 1.5f, true);
  ASSERT_TRUE(about);
  const auto about_pending = registry->take_pending();
  ASSERT_NE(upload(about_pending, *about), nullptr);
  // 212 by 60 points at density 1.5, twice the header logo on each side.
  EXPECT_EQ(upload(about_pending, *about)->width, 318u);
  EXPECT_EQ(upload(about_pending, *about)->height, 90u);
  EXPECT_EQ(registry->size(), 2u) << "one picture per logo";

  auto other = std::make_shared<gui::TextureRegistry>();
  EXPECT_TRUE(logos->header.texture(other, 2, true));
  // Only the header logo moved. The about logo was not asked for again, so its picture is the one
  // left here.
  EXPECT_EQ(registry->size(), 1u) << "moving to another registry releases the first";
}

}  // namespace
