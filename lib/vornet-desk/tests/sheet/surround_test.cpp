// The paper surround's pictures: the large emboss picture is decoded by a
// worker, never by the thread that paints, and the small grain on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "sheet/surround.hpp"

namespace surround_test {

namespace surround = vornet::ui::surround;

TEST(PlanSurround, EmbossIsDecodedByAWorkerAndSharedOnce) {
  // Asking from the painting thread never decodes here: the answer is the
  // worker's picture or none yet.
  const auto early = surround::emboss_ready();
  auto art = surround::art();
  ASSERT_TRUE(art) << art.error();
  const auto decoder = surround::art_decoder();
  ASSERT_TRUE(decoder.has_value());
  EXPECT_NE(*decoder, std::this_thread::get_id());
  if (early) {
    EXPECT_EQ(early, *art);
  }
  EXPECT_EQ(surround::emboss_ready(), *art);

  // The emboss keeps one coverage byte per pixel, with both empty and
  // covered pixels in it.
  const auto& mask = (*art)->mask;
  ASSERT_EQ(mask.size(), std::size_t((*art)->width) * (*art)->height);
  EXPECT_EQ(*std::min_element(mask.begin(), mask.end()), 0);
  EXPECT_GT(*std::max_element(mask.begin(), mask.end()), 128);

  // The grain decoded on its own is the one the emboss composes with.
  auto grain = surround::grain();
  ASSERT_TRUE(grain) << grain.error();
  ASSERT_EQ((*grain)->size(), 256u * 256u * 4u);
  EXPECT_EQ(**grain, (*art)->grain);
}

}  // namespace surround_test
