// A kit-written BIMx sheet through the whole presenter: at one screen pixel
// per pixel of either of its two levels the settled window shows the tiles
// the kit's writer put in the book, pixel for pixel within texture coding.
#include <gtest/gtest.h>

#include <cmath>

#include "kit/bimx_book.hpp"
#include "sheet_window.hpp"

namespace kit_sheet_gl_test {

using namespace sheets_test;

struct KitSheet {
  kit::book::Sheet sheet;
  Target target;
};

std::optional<KitSheet> open_kit_sheet() {
  KitSheet k;
  k.sheet.seed = 9;
  k.sheet.width = 9.0;  // 900 x 600 and 450 x 300 pixels: both levels span several tiles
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

TEST(KitSheetGl, SettlesToTheWritersTilesAtEachLevel) {
  auto window = Window::create();
  if (!window) GTEST_SKIP() << "no EGL surfaceless OpenGL here";
  auto kit_sheet = open_kit_sheet();
  ASSERT_TRUE(kit_sheet);
  const auto& plan = *kit_sheet->target.plan;
  const auto& s = kit_sheet->sheet;
  ASSERT_EQ(plan.display_size(0).width, kit::book::edge(s.width, s.dpis[0]));
  // The writer's level i at one pixel per pixel: scale dpi_i / dpi_0 of level 0.
  for (std::size_t level = 0; level < s.dpis.size(); ++level) {
    const float scale = float(s.dpis[level] / s.dpis[0]);
    const gui::Vec2 origin{17, 11};
    const auto view = view_at(plan, scale, origin);
    ASSERT_TRUE(window->settle(kit_sheet->target, view, 60)) << "level " << level << ": " << window->last_text.value_or("");
    const std::uint32_t w = std::min(kit::book::edge(s.width, s.dpis[level]), kWidth - 17);
    const std::uint32_t h = std::min(kit::book::edge(s.height, s.dpis[level]), kHeight - 11);
    double sum = 0;
    std::uint32_t worst = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto want = kit::book::pixel(s.seed, 1, level, x, y);
        const auto* got = window->at(x + 17, y + 11);
        for (std::size_t c = 0; c < 3; ++c) {
          const auto d = std::uint32_t(std::abs(int(got[c]) - int(want[c])));
          sum += d;
          worst = std::max(worst, d);
        }
      }
    const double mean = sum / (double(w) * h * 3);
    std::printf("kit sheet level %zu: mean absolute difference %.3f, largest %u over %ux%u\n", level, mean, worst, w, h);
    EXPECT_LT(mean, 4.0) << "level " << level;
  }
}

}  // namespace kit_sheet_gl_test
