// The gallery drawn on the GL renderer against a small reference image per
// theme, compared with a tolerance; plus what the frame must contain.
#include "scene.hpp"
#include "kestrin_build_paths.hpp"

#include <vornet-image/png.hpp>
#include <vornet-image/shrink.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

// Mesa's driver is unloaded at EGL teardown, leaving allocations the leak
// checker cannot attribute; leak checking is off for this GL test binary.
extern "C" int __lsan_is_turned_off() { return 1; }

TEST(Gallery, EveryControlDescribedAndNoIdClash) {
  gallery::Run run = gallery::prepare(false);
  const gui::FrameOutput& out = run.harness->output();
  EXPECT_TRUE(out.id_clashes.empty());
  for (gui::Role role : {gui::Role::Button, gui::Role::ToggleButton, gui::Role::CheckBox, gui::Role::TextInput, gui::Role::SpinButton,
                         gui::Role::Slider, gui::Role::ComboBox, gui::Role::Tab, gui::Role::Disclosure,
                         gui::Role::ListItem, gui::Role::Tooltip}) {
    bool found = false;
    for (const auto& n : out.access.nodes) found |= n.info.role == role;
    EXPECT_TRUE(found) << gui::role_name(role);
  }
  EXPECT_TRUE(std::isinf(run.harness->step().repaint_after)) << "the still gallery keeps repainting";
}

// Writes the quarter-size reference images (run by hand after looking at the
// full-size gallery): KESTRIN_WRITE_GALLERY_REF=1.
TEST(Gallery, WriteReferenceWhenAsked) {
  if (!std::getenv("KESTRIN_WRITE_GALLERY_REF")) GTEST_SKIP() << "set KESTRIN_WRITE_GALLERY_REF=1 to rewrite the references";
  for (bool dark : {false, true}) {
    gallery::Run run = gallery::prepare(dark);
    auto px = gallery::render_rgba(run, 1280, 800);
    ASSERT_TRUE(px.has_value()) << px.error();
    auto png = vornet::image::encode_png(vornet::image::shrink_rgba(*px, 1280, 800, 4), 320, 200, 4);
    ASSERT_TRUE(png.has_value());
    std::ofstream(std::string(GALLERY_REF_DIR) + (dark ? "/gallery-dark.png" : "/gallery-light.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  }
}

TEST(Gallery, PixelsMatchTheReferenceInBothThemes) {
  for (bool dark : {false, true}) {
    gallery::Run run = gallery::prepare(dark);
    auto px = gallery::render_rgba(run, 1280, 800);
    if (!px) GTEST_SKIP() << "no EGL surfaceless OpenGL 4.5: " << px.error();
    auto small = vornet::image::shrink_rgba(*px, 1280, 800, 4);
    std::string ref_path = std::string(GALLERY_REF_DIR) + (dark ? "/gallery-dark.png" : "/gallery-light.png");
    std::ifstream f(ref_path, std::ios::binary);
    ASSERT_TRUE(f) << ref_path;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    auto reader = vornet::image::PngReader::open(bytes, 64u << 20, vornet::image::PngOutput::Expanded8);
    ASSERT_TRUE(reader.has_value()) << ref_path;
    ASSERT_EQ((*reader)->header().width, 320u);
    ASSERT_EQ((*reader)->header().height, 200u);
    ASSERT_EQ((*reader)->header().out_channels, 4);
    std::vector<std::uint8_t> ref_px(320 * 200 * 4);
    ASSERT_TRUE((*reader)->read(ref_px).has_value());
    double diff = 0;
    std::size_t far = 0;
    for (std::size_t i = 0; i < small.size(); ++i) {
      int d = std::abs(int(small[i]) - int(ref_px[i]));
      diff += d;
      far += d > 48;
    }
    diff /= double(small.size());
    EXPECT_LT(diff, 3.0) << (dark ? "dark" : "light");
    EXPECT_LT(far, small.size() / 100) << (dark ? "dark" : "light");
    // The themes differ where they should: the canvas colour in a corner.
    const auto& canvas = dark ? vornet::ui::Palette::DARK.canvas : vornet::ui::Palette::LIGHT.canvas;
    EXPECT_NEAR((*px)[(799 * 1280 + 1279) * 4 + 0], canvas.r, 2);
  }
}
