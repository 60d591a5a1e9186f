// A kit-written BIMx sheet through the whole presenter: at one screen pixel
// per sheet pixel the settled window shows the pixels the kit's writer put in
// the book's finest tiles, within texture coding.
#include <gtest/gtest.h>

#include <cmath>

#include "kit/bimx_book.hpp"
#include "sheet_window.hpp"
#include "vornet-content/session.hpp"

namespace kit_sheet_gl_test {

using namespace sheets_test;

struct KitSheet {
  kit::book::Sheet sheet;
  Target target;
};

std::optional<KitSheet> open_kit_sheet() {
  KitSheet k;
  k.sheet.seed = 9;
  k.sheet.width = 9.0;  // 900 x 600 pixels at the finest level: several tiles each way
  k.sheet.height = 6.0;
  kit::book::Book book;
  book.sheets.push_back(k.sheet);
  auto session = content::ContentSession::open_with(
      std::make_unique<MemorySource>(kit::book::bxpk(book), std::make_shared<std::atomic<bool>>(false)), 64 << 20,
      nullptr);
  if (!session) {
    ADD_FAILURE() << session.error().display();
    return std::nullopt;
  }
  auto shared = std::make_shared<view::sheet::SessionShare>(std::move(*session));
  for (std::uint64_t entry = 0; entry < 4; ++entry) {
    auto plan = (*shared->lock())->plan(entry);
    if (!plan) continue;
    k.target = Target{shared, *plan, 1, entry};
    return k;
  }
  ADD_FAILURE() << "the book has no sheet plan";
  return std::nullopt;
}

// Level 0 at one screen pixel per sheet pixel (no fade from a coarser level
// at that zoom), placed inside the window and then reaching past its top left.
TEST(KitSheetGl, SettlesToTheWritersTiles) {
  auto window = Window::create();
  if (!window) GTEST_SKIP() << "no EGL surfaceless OpenGL here";
  auto kit_sheet = open_kit_sheet();
  ASSERT_TRUE(kit_sheet);
  const auto& plan = *kit_sheet->target.plan;
  const auto& s = kit_sheet->sheet;
  const std::uint32_t width = kit::book::edge(s.width, s.dpis[0]), height = kit::book::edge(s.height, s.dpis[0]);
  ASSERT_EQ(plan.display_size(0).width, width);
  ASSERT_EQ(plan.display_size(0).height, height);
  for (const gui::Vec2 origin : {gui::Vec2{17, 11}, gui::Vec2{-300, -200}}) {
    const auto view = view_at(plan, 1.0f, origin);
    ASSERT_TRUE(window->settle(kit_sheet->target, view, 60)) << window->last_text.value_or("");
    double sum = 0;
    std::uint64_t count = 0;
    std::uint32_t worst = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const float sx = float(x) - origin.x, sy = float(y) - origin.y;  // the sheet pixel under this one
        if (sx < 0 || sy < 0 || sx >= float(width) || sy >= float(height)) continue;
        const auto want = kit::book::pixel(s.seed, 1, 0, std::uint32_t(sx), std::uint32_t(sy));
        const auto* got = window->at(x, y);
        for (std::size_t c = 0; c < 3; ++c) {
          const auto d = std::uint32_t(std::abs(int(got[c]) - int(want[c])));
          sum += d;
          worst = std::max(worst, d);
          ++count;
        }
      }
    ASSERT_GT(count, 0u);
    const double mean = sum / double(count);
    std::printf("kit sheet at (%g, %g): mean absolute difference %.3f, largest %u over %llu samples\n", origin.x,
                origin.y, mean, worst, static_cast<unsigned long long>(count));
    EXPECT_LT(mean, 4.0) << "origin " << origin.x << ", " << origin.y;
  }
}

}  // namespace kit_sheet_gl_test
