// The kit's legacy BIMx book (a ZRES model of flat quads that face up, with a
// zone between them) shows its quads along the window's road: from its
// published home view, after Fit (centred on the model) and from above; its
// single-sided quads are not seen from below.
#include "faults_road.hpp"
#include "kit/resident_books.hpp"

namespace legacy_book_test {

using namespace faults_road;

// The drawn pixels of a picture (those unlike the backdrop in its corner) and
// their centre, in fractions of the picture's size.
struct Coverage {
  std::size_t pixels = 0;
  double x = 0, y = 0;
};

Coverage coverage(const gpu::Image& image) {
  Coverage c;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (!drawn_at(image, x, y)) continue;
      ++c.pixels;
      c.x += x;
      c.y += y;
    }
  }
  if (c.pixels > 0) {
    c.x /= static_cast<double>(c.pixels) * image.width;
    c.y /= static_cast<double>(c.pixels) * image.height;
  }
  return c;
}

TEST(LegacyBook, ItsQuadsShowFromItsHomeViewAfterFitAndFromAbove) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  Renderer renderer(std::move(*device));

  application::Application viewer(application::State{reader::Reader(reader::session_models(reader::ModelOptions{}))});
  ASSERT_NO_FATAL_FAILURE(open_presented(viewer, renderer, kit::resident::zres_book(), "legacy.bimx"));
  const float aspect = static_cast<float>(kWidth) / kHeight;
  const std::size_t enough = kWidth * kHeight / 50;

  auto home = picture(renderer, viewer);
  ASSERT_EQ(home.width, kWidth);
  save_png(home, "legacy_book_home.png");
  EXPECT_GT(coverage(home).pixels, enough) << "the home view shows the quads";

  viewer.dispatch(cmd::NavigateModel{aspect, view::Fit{}});
  auto fitted = picture(renderer, viewer);
  save_png(fitted, "legacy_book_fit.png");
  const auto fit = coverage(fitted);
  EXPECT_GT(fit.pixels, enough) << "Fit shows the quads";
  // The hidden zone lies between the two quads: they sit either side of the
  // model's centre, which Fit puts in the middle of the picture.
  EXPECT_NEAR(fit.x, 0.5, 0.1);
  EXPECT_NEAR(fit.y, 0.5, 0.1);

  viewer.dispatch(cmd::NavigateModel{aspect, view::Orbit{0, 4}});
  auto above = picture(renderer, viewer);
  save_png(above, "legacy_book_above.png");
  EXPECT_GT(coverage(above).pixels, enough) << "the quads show from above";

  viewer.dispatch(cmd::NavigateModel{aspect, view::Orbit{0, -8}});
  auto below = picture(renderer, viewer);
  save_png(below, "legacy_book_below.png");
  EXPECT_EQ(coverage(below).pixels, 0u) << "the quads face up";
}

}  // namespace legacy_book_test
