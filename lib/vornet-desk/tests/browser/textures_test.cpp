// Browser pictures: column counts, and a picture too large for a texture is
// refused once and not retried until the application supplies another.
#include <vornet-desk/browser/parts.hpp>

#include <gtest/gtest.h>

namespace {

using namespace vornet::ui::browser;

// Checks the column count for a width and the browser's texture cache, using flat grey pictures of
// three bytes per pixel. The cache test keeps one key, 7, and changes only the picture behind it,
// so each answer depends on what the earlier calls left in the cache.
std::shared_ptr<const vornet::document::Raster> picture(std::uint32_t w, std::uint32_t h) {
  return std::make_shared<const vornet::document::Raster>(
      *vornet::document::Raster::make(w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3, 200)));
}

// The count stays between 1 and 4: a width of 10 still gets a column, and 5000 gets no more than
// four.
TEST(BrowserColumns, FromTheAvailableWidth) {
  EXPECT_EQ(columns_for(500), 3u);
  EXPECT_EQ(columns_for(171), 1u);
  EXPECT_EQ(columns_for(10), 1u);
  EXPECT_EQ(columns_for(5000), 4u);
}

TEST(BrowserTextures, OversizedPictureIsRefusedOnceUntilItChanges) {
  auto registry = std::make_shared<gui::TextureRegistry>();
  BrowserTextures textures;
  auto big = picture(2000, 1000);
  bool refused = false;
  EXPECT_EQ(textures.texture(7, big, registry, &refused), nullptr);
  EXPECT_TRUE(refused);
  EXPECT_EQ(registry->size(), 0u);
  for (int frame = 0; frame < 3; ++frame) {
    // Reset before each call, so a true value afterwards was set by that call.
    refused = false;
    EXPECT_EQ(textures.texture(7, big, registry, &refused), nullptr);
    EXPECT_TRUE(refused) << "still refused, without another attempt";
  }
  auto small = picture(64, 48);
  refused = false;
  const auto* t = textures.texture(7, small, registry, &refused);
  ASSERT_NE(t, nullptr) << "a new picture is tried";
  EXPECT_FALSE(refused);
  EXPECT_EQ(t->size().x, 64);
  EXPECT_EQ(registry->size(), 1u);
  EXPECT_EQ(textures.texture(7, small, registry, &refused), t) << "made once per picture";
  EXPECT_EQ(registry->size(), 1u);
  // With no picture supplied, the key keeps the texture made from the last good one.
  EXPECT_EQ(textures.texture(7, nullptr, registry, &refused), t) << "kept while the application replaces it";
}

}  // namespace
