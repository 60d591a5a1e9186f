// Model texture preparation as a whole: grouping, sharing, native copies,
// transcodes, decode fallbacks, colour shifts, warnings, budgets and
// cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <random>

#include "helpers.hpp"
#include "kit/jpeg_writer.hpp"
#include "kit/png_writer.hpp"
#include "kit/texture_atlas.hpp"
#include "texture/building.hpp"

using namespace texture_test;
using tx::Format;
using tx::ModelTextureCapabilities;
using tx::ModelTextures;
using vornet::image::Format::Astc;
using vornet::image::Format::Bc7;
using vornet::image::Format::Etc2;
using vt::MipEncoding;
using vt::Origin;
using vt::Size;

namespace {

// Bytes that outlive the source textures borrowing them.
struct Files {
  std::vector<std::vector<std::uint8_t>> kept;
  // The returned reference names an element of `kept`, so it stays valid only until `kept`
  // reallocates. Callers either reserve room first or use the reference before keeping another
  // file. The `Files` object itself has to live longer than each texture made from it.
  const std::vector<std::uint8_t>& keep(std::vector<std::uint8_t> bytes) {
    kept.push_back(std::move(bytes));
    return kept.back();
  }
};

// Writes the pixels as a PNG, parks the bytes in `files` and describes them as a single encoded
// level that spans the whole file from byte 0. A texture made this way has one stored level, so
// longer chains seen in the tests are built during preparation.
vt::SourceTexture png_texture(Files& files, std::uint8_t id, const std::vector<std::uint8_t>& rgba, Size size) {
  kit::PngImage image;
  image.width = size.width;
  image.height = size.height;
  image.color = kit::kRgba;
  image.samples = kit::png_samples(rgba);
  // Only the first call allocates; later calls find the capacity already there and do nothing. Up
  // to 64 files per `Files` can therefore be kept without moving the elements that earlier
  // references name.
  files.kept.reserve(64);
  const auto& bytes = files.keep(kit::png_file(image));
  auto layout = vt::MipLayout::encoded(size, MipEncoding::Png, 0, bytes.size());
  EXPECT_TRUE(layout);
  auto t = vt::SourceTexture::encoded(kit::texture_id(id), *layout, bytes);
  EXPECT_TRUE(t);
  return *t;
}

// The id also goes to `kit::picture` as its third argument. The alpha byte of each pixel is
// dropped because the writer is fed three bytes per pixel, so a texture made here carries no
// alpha, which the tests rely on for bindings without coverage.
vt::SourceTexture jpeg_texture(Files& files, std::uint8_t id, Size size) {
  const auto rgba = kit::picture(size.width, size.height, id);
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  files.kept.reserve(64);
  const auto& bytes = files.keep(kit::jpeg_of(rgb, size.width, size.height, 95));
  auto layout = vt::MipLayout::encoded(size, MipEncoding::Jpeg, 0, bytes.size());
  auto t = vt::SourceTexture::encoded(kit::texture_id(id), *layout, bytes);
  EXPECT_TRUE(t);
  return *t;
}

// A UASTC parent of solid blocks, full chain; the colours of each block are kept.
kit::StoredParent uastc_parent(Size size, std::uint32_t levels) {
  kit::StoredParent parent;
  for (std::uint32_t i = 0; i < levels; ++i) {
    const Size s = tx::level_of(size, i);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(s.width) * s.height * 4);
    // Rounds up to whole 4x4 blocks, since a level smaller than a block still stores one. For 16x8
    // with five levels the counts are 4x2, 2x1, 1x1, 1x1 and 1x1: 13 blocks, or 208 bytes.
    const std::uint32_t bw = (s.width + 3) / 4, bh = (s.height + 3) / 4;
    for (std::uint32_t by = 0; by < bh; ++by) {
      for (std::uint32_t bx = 0; bx < bw; ++bx) {
        // Gives neighbouring blocks and successive levels different colours, so a swapped block or
        // a wrong level shows up in the PSNR. Block (3, 0) of level 0 gets red 190, while block
        // (1, 0) of level 1 gets 40 + 50 + 9 = 99. Red passes 255 from the sixth block column on
        // (40 + 250), so parents should stay narrow; the widest used here is 16 pixels, four
        // columns.
        const auto r = static_cast<std::uint8_t>(40 + 50 * bx + 9 * i), g = static_cast<std::uint8_t>(30 + 60 * by),
                   b = static_cast<std::uint8_t>(200 - 20 * i);
        std::uint8_t block[16];
        uastc_solid(block, r, g, b, 255);
        parent.bytes.insert(parent.bytes.end(), block, block + 16);
        // The block is clipped at the level's edge: a 2x1 level stores 16 texels but only two of
        // them belong to the picture. `rgba` must be exactly width x height, because `psnr`
        // expects both images to have the same size.
        for (std::uint32_t y = by * 4; y < std::min(s.height, by * 4 + 4); ++y)
          for (std::uint32_t x = bx * 4; x < std::min(s.width, bx * 4 + 4); ++x) {
            auto* p = rgba.data() + (static_cast<std::size_t>(y) * s.width + x) * 4;
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
          }
      }
    }
    parent.rgba.push_back(std::move(rgba));
  }
  // The layout is made last because it needs the final byte count. It also relies on the levels
  // having been appended largest first with no gaps between them.
  parent.layout = *vt::MipLayout::raw(size, levels, MipEncoding::Uastc, 0, parent.bytes.size());
  return parent;
}

// Gives the origin of a crop at each level, dropping the odd bit on the way down as level sizes
// do. (8, 0) over three levels gives (8, 0), (4, 0), (2, 0); (16, 18) gives (16, 18), (8, 9), (4,
// 4).
std::vector<Origin> halving(Origin at, std::uint32_t levels) {
  std::vector<Origin> out;
  for (std::uint32_t i = 0; i < levels; ++i) out.push_back({at.x >> i, at.y >> i});
  return out;
}

// Every byte a prepared set holds, by its own reservations.
std::uint64_t reserved(const ModelTextures& set) {
  // Sums image and binding reservations only. Comparing the result with `held` therefore exposes
  // scratch memory that was not given back, as well as a reservation that was lost or counted
  // twice.
  std::uint64_t total = 0;
  for (const auto& i : set.images) total += i.reservation.host();
  for (const auto& b : set.bindings) total += b.reservation.host();
  return total;
}

// Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. The image must
// hold at least one pixel, otherwise this divides zero by zero and yields NaN.
double mean_alpha(const std::vector<std::uint8_t>& rgba) {
  double sum = 0;
  for (std::size_t i = 3; i < rgba.size(); i += 4) sum += rgba[i];
  return sum / static_cast<double>(rgba.size() / 4);
}

// Empty input is a success with an empty result, not an error, and it reserves nothing.
TEST(PrepareTextures, EmptySlice) {
  auto b = budget();
  auto r = ModelTextures::prepare_with_color_shifts({}, {}, {}, b, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->first.images.empty());
  EXPECT_TRUE(r->first.bindings.empty());
  EXPECT_TRUE(r->first.warnings.empty());
  EXPECT_TRUE(r->second.empty());
  EXPECT_EQ(held(b), 0u);
}

TEST(PrepareTextures, EncodedFilesPerDevice) {
  Files files;
  const auto cut_px = kit::picture(48, 32, 1, kit::AlphaPattern::CutOut);
  const auto soft_px = kit::picture(20, 12, 2, kit::AlphaPattern::Translucent);
  const std::vector<vt::SourceTexture> textures = {png_texture(files, 1, cut_px, {48, 32}),
                                                   jpeg_texture(files, 2, {24, 16}),
                                                   png_texture(files, 3, soft_px, {20, 12})};
  // The last entry stands for a device without a block format for re-encoded textures; it receives
  // plain RGBA8 instead.
  const std::optional<vornet::image::Format> devices[] = {Bc7, Etc2, Astc, std::nullopt};
  for (const auto& device : devices) {
    SCOPED_TRACE(device ? vornet::image::debug_name(*device) : "none");
    // The budget lives outside the inner scope so that it can still be queried once the prepared
    // set has been destroyed. The check after that scope shows that the set's reservations are
    // released with it.
    auto b = budget();
    {
      auto r = ModelTextures::prepare_with_color_shifts(textures, {}, {false, false, device}, b, {});
      ASSERT_TRUE(r) << r.error().display();
      auto& [set, records] = *r;
      ASSERT_EQ(set.images.size(), 3u);
      ASSERT_EQ(set.bindings.size(), 3u);
      ASSERT_EQ(records.size(), 3u);
      EXPECT_TRUE(set.warnings.empty());
      const Format expect = device ? Format::sheet(*device) : Format::rgba8();
      // Each chain runs down to 1x1, halving and rounding down. 48x32 passes through 24x16, 12x8,
      // 6x4 and 3x2 to 1x1, six levels; 20x12 passes through 10x6, 5x3 and 2x1 to 1x1, five.
      const std::size_t chain_levels[] = {6, 5, 5};  // 48x32, 24x16, 20x12
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(set.images[i].format, expect);
        EXPECT_EQ(set.images[i].levels.size(), chain_levels[i]);
        EXPECT_EQ(set.bindings[i].image, i);
        EXPECT_EQ(set.bindings[i].levels, chain_levels[i]);
        EXPECT_EQ(records[i].mips, chain_levels[i]);
        EXPECT_EQ(records[i].source_id, vornet::model::ModelId{textures[i].id});
        EXPECT_TRUE(records[i].pixels.empty());
      }
      // Cut-out PNG: coverage, no translucency. JPEG: nothing, 256 bytes. Ramp: translucent.
      ASSERT_TRUE(set.bindings[0].alpha);
      EXPECT_EQ(set.bindings[0].alpha->size(), 48u * 32u);
      // Coverage takes one byte per pixel of level 0, here 48 * 32 = 1536, on top of a flat 256
      // bytes that a binding is charged even without coverage. The total is 1792.
      EXPECT_EQ(set.bindings[0].reservation.host(), 48u * 32u + 256u);
      EXPECT_TRUE(records[0].has_alpha);
      EXPECT_FALSE(records[0].has_translucency);
      EXPECT_FALSE(set.bindings[1].alpha);
      EXPECT_EQ(set.bindings[1].reservation.host(), 256u);
      EXPECT_FALSE(records[1].has_alpha);
      EXPECT_TRUE(records[2].has_translucency);
      // Level 0 decodes close to the file's pixels; alpha coverage holds across levels.
      const auto back = decode_level(set.images[0].format, set.images[0].levels[0], 48, 32);
      // Alpha counts here as well, since this picture is a cut-out. Thirty decibels means a mean
      // squared error of about 65, or roughly 8 steps out of 255. On the device without a block
      // format the level is returned undecoded.
      EXPECT_GT(psnr(back, cut_px, true), 30.0);
      const double top = mean_alpha(cut_px);
      // Each smaller level is measured against the file's own alpha rather than against level 0,
      // so drift cannot build up unnoticed. The last level is a single pixel, whose alpha must
      // therefore lie within 12 of the average of the whole picture.
      for (std::size_t l = 1; l < set.images[0].levels.size(); ++l) {
        const Size s = tx::level_of({48, 32}, l);
        const auto level = decode_level(set.images[0].format, set.images[0].levels[l], s.width, s.height);
        EXPECT_NEAR(mean_alpha(level), top, 12.0) << "level " << l;
      }
      EXPECT_EQ(held(b), reserved(set)) << "nothing held besides the set's own reservations";
    }
    EXPECT_EQ(held(b), 0u);
  }
}

TEST(PrepareTextures, AstcRefusedByTheBudgetFallsBackToRgba) {
  Files files;
  const std::vector<vt::SourceTexture> textures = {png_texture(files, 1, kit::picture(16, 16, 1), {16, 16})};
  // The picture itself is only 16 * 16 * 4 = 1024 bytes, so the budget is ample for plain pixels
  // and only the encoder's scratch is refused. Here a refusal changes the format without an error
  // or a warning, while `BudgetRefusalEndsEverything` covers one that fails the call.
  auto b = budget(16 << 20);  // below ASTC's 32 MiB encoder scratch
  auto r = ModelTextures::prepare_with_color_shifts(textures, {}, {true, true, Astc}, b, {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->first.images[0].format, Format::rgba8());
  EXPECT_TRUE(r->first.warnings.empty());
}

TEST(PrepareTextures, ColourShiftOnlyForEncodedFiles) {
  Files files;
  const auto grey = std::vector<std::uint8_t>(16 * 16 * 4, 128);
  // `grey` has 128 in its alpha bytes too. They are raised to 255 so that the expected results are
  // fully opaque pixels.
  std::vector<std::uint8_t> opaque_grey = grey;
  for (std::size_t i = 3; i < opaque_grey.size(); i += 4) opaque_grey[i] = 255;
  auto parent = kit::stored_parent(opaque_grey, 16, 16, 1, MipEncoding::Rgba8);
  const std::vector<vt::SourceTexture> textures = {
      png_texture(files, 1, opaque_grey, {16, 16}),
      kit::cut(parent, kit::texture_id(2), kit::texture_id(2), {16, 16}, {{0, 0}})};
  // Both textures ask for the same shift to red and hold the same grey pixels. The only difference
  // between them is that one is an encoded file and the other stored RGBA8, so a difference in the
  // results comes from that alone.
  tx::ColorShifts shifts;
  shifts[vornet::model::ModelId{kit::texture_id(1)}] = tx::ColorShift{{255, 0, 0}};
  shifts[vornet::model::ModelId{kit::texture_id(2)}] = tx::ColorShift{{255, 0, 0}};
  auto b = budget();
  auto r = ModelTextures::prepare_with_color_shifts(textures, shifts, {}, b, {});
  ASSERT_TRUE(r) << r.error().display();
  const auto& set = r->first;
  ASSERT_EQ(set.bindings.size(), 2u);
  // Images are reached through their binding, because the position of a texture in the input does
  // not promise the same position in `images`.
  const auto& shifted = set.images[set.bindings[0].image].levels[0];
  const auto& kept = set.images[set.bindings[1].image].levels[0];
  EXPECT_EQ(std::vector<std::uint8_t>(shifted.begin(), shifted.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(kept, opaque_grey);
}

TEST(PrepareTextures, NativeBlocksAndSharing) {
  // The first flag lets BC1 and BC3 blocks be copied, the second does the same for ETC RGB, and
  // the last value is the format that everything re-encoded is written in.
  ModelTextureCapabilities bc{true, false, Bc7};
  // A standalone BC1 texture: its own image of copied blocks.
  {
    auto parent = kit::stored_parent(kit::picture(16, 16, 1), 16, 16, 3, MipEncoding::Bc1);
    const std::vector<vt::SourceTexture> t = {
        kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {16, 16}, halving({0, 0}, 3))};
    auto b = budget();
    auto r = ModelTextures::prepare_with_color_shifts(t, {}, bc, b, {});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->first.images.size(), 1u);
    const auto& image = r->first.images[0];
    EXPECT_EQ(image.format, Format::bc1());
    // The levels joined in order must equal the parent's bytes exactly, which only an untouched
    // copy can give: 16 + 4 + 1 blocks of 8 bytes, 168 in all.
    std::vector<std::uint8_t> copied;
    for (const auto& l : image.levels) copied.insert(copied.end(), l.begin(), l.end());
    EXPECT_EQ(copied, parent.bytes);
    EXPECT_EQ(r->first.bindings[0].reservation.host(), 256u);
  }
  // Four crops tiling the parent on the block grid: sharing saves nothing.
  {
    auto parent = kit::stored_parent(kit::picture(16, 16, 2), 16, 16, 1, MipEncoding::Bc1);
    std::vector<vt::SourceTexture> t;
    // All origins and sizes are multiples of 4, so each crop can be cut out as whole blocks. Four
    // crops of 4 blocks cost the same 16 blocks (128 bytes) as the parent, and on a tie each crop
    // gets its own image with its offset at zero.
    const Origin at[] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
    for (std::uint8_t i = 0; i < 4; ++i) t.push_back(kit::cut(parent, kit::texture_id(10 + i), kit::texture_id(9), {8, 8}, {at[i]}));
    auto b = budget();
    auto r = ModelTextures::prepare_with_color_shifts(t, {}, bc, b, {});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->first.images.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(r->first.bindings[i].image, i);
      EXPECT_EQ(r->first.bindings[i].offset, (Origin{0, 0}));
      EXPECT_EQ(r->first.images[i].extent, (Size{8, 8}));
    }
  }
  // Crops that halve properly but miss the block grid: the parent is shared
  // with L levels. A member with too few levels gets its own decoded image.
  {
    auto px = kit::picture(32, 32, 3);
    auto parent = kit::stored_parent(px, 32, 32, 3, MipEncoding::Bc1);
    // The first crop starts at (2, 2) and the second at (16, 18), neither on a multiple of 4, so
    // their blocks cannot be cut out separately. The third stores only one level, although 6x5
    // needs three to reach 1x1.
    const std::vector<vt::SourceTexture> t = {
        kit::cut(parent, kit::texture_id(21), kit::texture_id(20), {6, 6}, halving({2, 2}, 3)),
        kit::cut(parent, kit::texture_id(22), kit::texture_id(20), {12, 10}, halving({16, 18}, 3)),
        kit::cut(parent, kit::texture_id(23), kit::texture_id(20), {6, 5}, {{3, 1}})};
    auto b = budget();
    auto r = ModelTextures::prepare_with_color_shifts(t, {}, bc, b, {});
    ASSERT_TRUE(r) << r.error().display();
    const auto& set = r->first;
    ASSERT_EQ(set.images.size(), 2u);
    EXPECT_EQ(set.images[0].extent, (Size{32, 32}));
    EXPECT_EQ(set.images[0].levels.size(), 3u);
    EXPECT_EQ(set.images[0].format, Format::bc1());
    EXPECT_EQ(set.bindings[0].image, 0u);
    EXPECT_EQ(set.bindings[0].offset, (Origin{2, 2}));
    EXPECT_EQ(set.bindings[0].levels, 3u);
    EXPECT_EQ(set.bindings[1].offset, (Origin{16, 18}));
    // The third crop cannot be cut from blocks: decoded, encoded as BC7 with a full chain.
    EXPECT_EQ(set.bindings[2].image, 1u);
    EXPECT_EQ(set.images[1].format, Format::sheet(Bc7));
    EXPECT_EQ(set.images[1].levels.size(), 3u);  // 6x5, 3x2, 1x1
    EXPECT_EQ(set.bindings[2].levels, 3u);
    // The record reports the levels that were prepared, not the single level the source crop had.
    EXPECT_EQ(r->second[2].mips, 3u);
    // Its pixels are the parent's decoded blocks at (3, 1).
    const auto parent_px = decode_level(Format::bc1(), std::vector<std::uint8_t>(parent.bytes.begin(),
                                                                                 parent.bytes.begin() + 64 * 8),
                                        32, 32);
    std::vector<std::uint8_t> crop;
    // Copies rows 1 to 5 and columns 3 to 8, the 6x5 crop at (3, 1). The first row starts at byte
    // (1 * 32 + 3) * 4 = 140 and ends before byte 164, which is 24 bytes or six pixels. The
    // reference comes from the decoded blocks, not from `px`, so the loss already present in the
    // BC1 source does not count against the result.
    for (std::uint32_t y = 1; y < 6; ++y)
      crop.insert(crop.end(), parent_px.begin() + (y * 32 + 3) * 4, parent_px.begin() + (y * 32 + 9) * 4);
    EXPECT_GT(psnr(decode_level(set.images[1].format, set.images[1].levels[0], 6, 5), crop), 35.0);
  }
  // Two sharers covering the whole parent: one shared image is cheaper at
  // every start level, also when the blocks are re-encoded.
  {
    auto parent = kit::stored_parent(kit::picture(32, 32, 4), 32, 32, 3, MipEncoding::Bc3);
    const std::vector<vt::SourceTexture> t = {
        kit::cut(parent, kit::texture_id(31), kit::texture_id(30), {32, 32}, halving({0, 0}, 3)),
        kit::cut(parent, kit::texture_id(32), kit::texture_id(30), {32, 32}, halving({0, 0}, 3))};
    // One BC3 parent is 64 + 16 + 4 = 84 blocks, 1344 bytes, against 2688 for two separate copies.
    // The second set of capabilities cannot sample BC3, so the same choice is tested on the path
    // that decodes and encodes again.
    for (const auto& caps : {bc, ModelTextureCapabilities{false, false, Etc2}}) {
      auto b = budget();
      auto r = ModelTextures::prepare_with_color_shifts(t, {}, caps, b, {});
      ASSERT_TRUE(r);
      ASSERT_EQ(r->first.images.size(), 1u);
      EXPECT_EQ(r->first.images[0].format, caps.bc ? Format::bc3() : Format::sheet(Etc2));
      EXPECT_EQ(r->first.bindings[0].image, 0u);
      EXPECT_EQ(r->first.bindings[1].image, 0u);
    }
  }
}

TEST(PrepareTextures, BlockSourcesDecodedOnDevicesWithoutThem) {
  // BC1, BC3 and ETC RGB on a device that samples none of them: re-encoded,
  // each decoded back close to what the source blocks decode to.
  const std::pair<MipEncoding, Format> sources[] = {
      {MipEncoding::Bc1, Format::bc1()}, {MipEncoding::Bc3, Format::bc3()}, {MipEncoding::Rgba8, Format::rgba8()}};
  // Runs three source encodings against three device formats. The third source is plain RGBA8,
  // which is encoded for the device as well instead of being copied.
  for (auto [encoding, source_format] : sources) {
    auto parent = kit::stored_parent(kit::picture(32, 16, 5, kit::AlphaPattern::Translucent), 32, 16, 2, encoding);
    const std::vector<vt::SourceTexture> t = {
        kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {32, 16}, halving({0, 0}, 2))};
    for (auto device : {Bc7, Etc2, Astc}) {
      auto b = budget();
      auto r = ModelTextures::prepare_with_color_shifts(t, {}, {false, false, device}, b, {});
      ASSERT_TRUE(r) << r.error().display();
      const auto& image = r->first.images.at(0);
      EXPECT_EQ(image.format, Format::sheet(device));
      // The two stored levels are carried over as they are; the chain is not extended to the six
      // levels that 32x16 could have.
      ASSERT_EQ(image.levels.size(), 2u);
      const auto reference = decode_level(source_format, std::vector<std::uint8_t>(parent.bytes.begin() + static_cast<std::ptrdiff_t>(parent.layout.mips[0].start),
                                                                                    parent.bytes.begin() + static_cast<std::ptrdiff_t>(parent.layout.mips[0].end)),
                                          32, 16);
      // Alpha is left out for BC1, which can store at most one bit of it while the picture is
      // translucent. The reference is the decoded source, so only the loss of the second encoding
      // is measured.
      EXPECT_GT(psnr(decode_level(image.format, image.levels[0], 32, 16), reference, encoding != MipEncoding::Bc1), 32.0)
          << source_format.name() << " to " << vornet::image::debug_name(device);
    }
  }
}

TEST(PrepareTextures, UastcTranscodedWhole) {
  auto parent = uastc_parent({16, 8}, 5);
  const std::vector<vt::SourceTexture> t = {
      kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {16, 8}, halving({0, 0}, 5))};
  // Both copy flags are on, yet the result still follows the device format alone, or RGBA8 when
  // there is none: UASTC blocks are not handed on as they are.
  for (const std::optional<vornet::image::Format> device : {std::optional(Bc7), std::optional(Etc2),
                                                            std::optional(Astc), std::optional<vornet::image::Format>()}) {
    auto b = budget();
    auto r = ModelTextures::prepare_with_color_shifts(t, {}, {true, true, device}, b, {});
    ASSERT_TRUE(r) << r.error().display();
    const auto& image = r->first.images.at(0);
    EXPECT_EQ(image.format, device ? Format::sheet(*device) : Format::rgba8());
    ASSERT_EQ(image.levels.size(), 5u);
    for (std::size_t l = 0; l < 5; ++l) {
      const Size s = tx::level_of({16, 8}, l);
      // The reference is the colours written by `uastc_parent`, not another decoder's output. Each
      // block has a single colour, so little is lost and the bound can be as tight as 40 dB.
      EXPECT_GT(psnr(decode_level(image.format, image.levels[l], s.width, s.height), parent.rgba[l]), 40.0)
          << "level " << l;
    }
  }
}

TEST(PrepareTextures, UastcAtlasCropSharesTheTranscodedParent) {
  // An 8x8 crop at (8, 0) whose third level (2, 0) leaves the block grid: the
  // whole parent is transcoded once and the crop points into it.
  auto parent = uastc_parent({16, 8}, 5);
  const std::vector<vt::SourceTexture> t = {
      kit::cut(parent, kit::texture_id(2), kit::texture_id(1), {8, 8}, halving({8, 0}, 3))};
  auto b = budget();
  auto r = ModelTextures::prepare_with_color_shifts(t, {}, {false, false, Bc7}, b, {});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->first.images.size(), 1u);
  const auto& image = r->first.images[0];
  EXPECT_EQ(image.extent, (Size{16, 8}));
  // The parent has five levels, but the shared image keeps only the three that its crop uses.
  ASSERT_EQ(image.levels.size(), 3u);
  EXPECT_EQ(r->first.bindings[0].offset, (Origin{8, 0}));
  EXPECT_EQ(r->first.bindings[0].levels, 3u);
  EXPECT_GT(psnr(decode_level(image.format, image.levels[0], 16, 8), parent.rgba[0]), 40.0);
}

TEST(PrepareTextures, EtcRgbCopiedOnlyWhereSampled) {
  kit::StoredParent parent;
  std::mt19937 rng(4);
  // The blocks are random bytes, 21 blocks of 8, because the native path has to copy them without
  // interpreting them. The fixed seed makes `std::mt19937` produce the same bytes on each run.
  for (int i = 0; i < (4 * 4 + 2 * 2 + 1) * 8; ++i) parent.bytes.push_back(static_cast<std::uint8_t>(rng()));
  parent.layout = *vt::MipLayout::raw({16, 16}, 3, MipEncoding::EtcRgb, 0, parent.bytes.size());
  const std::vector<vt::SourceTexture> t = {
      kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {16, 16}, halving({0, 0}, 3))};
  auto b = budget();
  auto native = ModelTextures::prepare_with_color_shifts(t, {}, {true, true, Bc7}, b, {});
  ASSERT_TRUE(native);
  EXPECT_EQ(native->first.images[0].format, Format::etc_rgb());
  std::vector<std::uint8_t> copied;
  for (const auto& l : native->first.images[0].levels) copied.insert(copied.end(), l.begin(), l.end());
  EXPECT_EQ(copied, parent.bytes);
  // ETC RGB is re-encoded here even though the device format is ETC2: copying depends on the
  // second flag, not on how closely the formats are related.
  auto encoded = ModelTextures::prepare_with_color_shifts(t, {}, {true, false, Etc2}, b, {});
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->first.images[0].format, Format::sheet(Etc2));
  EXPECT_EQ(encoded->first.images[0].levels.size(), 3u);
  EXPECT_FALSE(encoded->second[0].has_alpha);
}

TEST(PrepareTextures, FailedGroupsWarnAndAreLeftOut) {
  Files files;
  // A BC1 texture naming a level its source does not hold, 33 times over, and
  // one good PNG among them.
  auto parent = kit::stored_parent(kit::picture(16, 16, 1), 16, 16, 1, MipEncoding::Bc1);
  std::vector<vt::SourceTexture> t;
  for (std::uint8_t i = 0; i < 33; ++i) {
    // Two origins are given for a parent with one level, so the second has nothing to refer to.
    // Each texture names its own source and therefore forms a group, and fails, by itself.
    t.push_back(kit::cut(parent, kit::texture_id(100 + i), kit::texture_id(100 + i), {16, 16}, {{0, 0}, {0, 0}}));
  }
  t.insert(t.begin() + 5, png_texture(files, 50, kit::picture(8, 8, 2), {8, 8}));
  // A group whose first member is prepared before its second fails: neither stays.
  auto bc3 = kit::stored_parent(kit::picture(16, 16, 1), 16, 16, 1, MipEncoding::Bc3);
  t.push_back(kit::cut(bc3, kit::texture_id(61), kit::texture_id(60), {8, 8}, {{0, 0}}));
  // This crop covers columns 12 to 19 of a parent that is 16 wide. It shares source 60 with the
  // valid crop before it, so the failure has to take that crop's finished image away too.
  t.push_back(kit::cut(bc3, kit::texture_id(62), kit::texture_id(60), {8, 8}, {{12, 0}}));
  auto b = budget();
  auto r = ModelTextures::prepare_with_color_shifts(t, {}, {true, false, Bc7}, b, {});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->first.bindings.size(), 1u);
  EXPECT_EQ(r->second[0].source_id, vornet::model::ModelId{kit::texture_id(50)});
  EXPECT_EQ(r->first.images.size(), 1u);
  EXPECT_EQ(r->first.bindings[0].image, 0u);
  // There are 34 failing groups, 33 from the loop plus the BC3 pair, but the list stops at 32
  // warnings. The pair was added last and still warns first, so warnings do not follow input
  // order, and its warning names the source id 60 instead of a member's id.
  ASSERT_EQ(r->first.warnings.size(), 32u);
  EXPECT_EQ(r->first.warnings[0], "Texture " + vornet::model::ModelId{kit::texture_id(60)}.to_string() +
                                      ": Alpha region outside source mip. Source color used.");
  EXPECT_EQ(r->first.warnings[1], "Texture " + vornet::model::ModelId{kit::texture_id(100)}.to_string() +
                                      ": Missing source mip. Source color used.");
  EXPECT_EQ(held(b), reserved(r->first));
}

TEST(PrepareTextures, DuplicateIdsYieldOneEntryAtTheFirstPosition) {
  Files files;
  const auto a = png_texture(files, 1, kit::picture(8, 8, 1), {8, 8});
  const auto c = png_texture(files, 2, kit::picture(4, 4, 2), {4, 4});
  // Reuses id 1 with another size, so the width alone tells which of the two entries survived.
  auto later = png_texture(files, 1, kit::picture(16, 4, 3), {16, 4});
  const std::vector<vt::SourceTexture> t = {a, c, later};
  auto b = budget();
  auto r = ModelTextures::prepare_with_color_shifts(t, {}, {}, b, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->second.size(), 2u);
  EXPECT_EQ(r->second[0].source_id, vornet::model::ModelId{kit::texture_id(1)});
  EXPECT_EQ(r->second[0].width, 16u) << "the entry stored last";
  EXPECT_EQ(r->second[1].source_id, vornet::model::ModelId{kit::texture_id(2)});
}

TEST(PrepareTextures, BudgetRefusalEndsEverything) {
  Files files;
  const std::vector<vt::SourceTexture> t = {png_texture(files, 1, kit::picture(8, 8, 1), {8, 8}),
                                            png_texture(files, 2, kit::picture(256, 256, 2), {256, 256})};
  // The first texture needs only 256 bytes of pixels and fits, but the second decodes to 256 * 256
  // * 4 = 262,144 bytes, more than the limit. The refusal fails the whole call, and the smaller
  // texture is not returned either.
  auto b = budget(200'000);
  auto r = ModelTextures::prepare_with_color_shifts(t, {}, {false, false, Bc7}, b, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vc::ErrorKind::ResourceLimit);
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.error().detail.rfind("ResourceLimit: ", 0), 0u) << r.error().detail;
  // Looks at all host bytes, not only the Textures class, so scratch charged elsewhere would show
  // as well.
  EXPECT_EQ(used(b), 0u);
}

TEST(PrepareTextures, CancelledAtEveryPollLeavesTheBudgetAsItWas) {
  Files files;
  auto bc3 = kit::stored_parent(kit::picture(16, 16, 1, kit::AlphaPattern::CutOut), 16, 16, 2, MipEncoding::Bc3);
  auto uastc = uastc_parent({8, 8}, 4);
  // The mix sends the polls through different routes: a decoded PNG, a BC3 group for a device
  // without BC support that includes a crop with a single level, and a whole UASTC chain.
  const std::vector<vt::SourceTexture> t = {
      png_texture(files, 1, kit::picture(12, 8, 1, kit::AlphaPattern::Translucent), {12, 8}),
      kit::cut(bc3, kit::texture_id(2), kit::texture_id(7), {8, 8}, halving({4, 4}, 2)),
      kit::cut(bc3, kit::texture_id(3), kit::texture_id(7), {6, 5}, {{1, 2}}),
      kit::cut(uastc, kit::texture_id(4), kit::texture_id(4), {8, 8}, halving({0, 0}, 4))};
  auto b = budget();
  Polls count;
  // This run never cancels and only counts the polls. Its result is a temporary that is destroyed
  // within the statement, so its reservations are gone before the loop expects the budget to be
  // empty.
  ASSERT_TRUE(ModelTextures::prepare_with_color_shifts(t, {}, {false, false, Bc7}, b, count.check()));
  // Keeps the loop below from passing trivially with few or no polls to cancel at.
  ASSERT_GT(count.seen->load(), 20);
  for (long at = 0; at < count.seen->load(); ++at) {
    // Each pass has its own counter, so `count.seen` stays fixed as the loop's bound. The budget
    // is shared by all passes, which means a leak at one poll fails the check right there.
    auto r = ModelTextures::prepare_with_color_shifts(t, {}, {false, false, Bc7}, b, Polls{at}.check());
    ASSERT_FALSE(r) << "poll " << at;
    EXPECT_EQ(r.error().kind, vc::ErrorKind::Cancelled) << "poll " << at;
    ASSERT_EQ(used(b), 0u) << "poll " << at;
  }
}

TEST(PrepareTextures, AppendRenumbersBindings) {
  Files files;
  std::vector<vt::SourceTexture> five, three;
  for (std::uint8_t i = 0; i < 5; ++i) five.push_back(png_texture(files, i, kit::picture(4, 4, i), {4, 4}));
  for (std::uint8_t i = 0; i < 3; ++i) three.push_back(png_texture(files, 10 + i, kit::picture(4, 4, i), {4, 4}));
  auto b = budget();
  auto first = ModelTextures::prepare_with_color_shifts(five, {}, {}, b, {});
  auto second = ModelTextures::prepare_with_color_shifts(three, {}, {}, b, {});
  ASSERT_TRUE(first && second);
  ModelTextures set = std::move(first->first);
  // With 31 warnings already present there is room for one more: "a" is taken and "b" is dropped.
  set.warnings.assign(31, "earlier");
  second->first.warnings = {"a", "b"};
  set.append(std::move(second->first));
  ASSERT_EQ(set.images.size(), 8u);
  ASSERT_EQ(set.bindings.size(), 8u);
  // The appended bindings pointed at images 0 to 2 of their own set and must move up by the five
  // images already there.
  for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(set.bindings[i].image, i);
  EXPECT_EQ(set.warnings.size(), 32u);
  EXPECT_EQ(set.warnings.back(), "a");
  // The reservations must travel with the images and bindings, neither released nor charged a
  // second time by the move.
  EXPECT_EQ(held(b), reserved(set));
}

}  // namespace

// Many encoded files prepared side by side give exactly what preparing them
// one after the other gives: the same images in the same order, bindings,
// records and warnings, a damaged file dropped with its warning in its place.
TEST(PrepareTextures, SideBySideGivesWhatOneAfterAnotherGives) {
  Files files;
  std::vector<vt::SourceTexture> textures;
  for (std::uint8_t i = 1; i <= 12; ++i) {
    // Sizes run from 20x38 to 152x16, so the files take different amounts of work and threads are
    // likely to finish out of order.
    const Size size{static_cast<std::uint32_t>(8 + 12 * i), static_cast<std::uint32_t>(40 - 2 * i)};
    if (i % 3 == 0) textures.push_back(png_texture(files, i, kit::picture(size.width, size.height, i, kit::AlphaPattern::CutOut), size));
    else textures.push_back(jpeg_texture(files, i, size));
  }
  // A JPEG cut short: it cannot be decoded.
  {
    auto bytes = kit::jpeg_of(std::vector<std::uint8_t>(30 * 20 * 3, 128), 30, 20, 90);
    // Shortened before the layout is made, so layout and byte count agree and the damage only
    // comes to light when the file is decoded.
    bytes.resize(bytes.size() / 3);
    const auto& kept = files.keep(std::move(bytes));
    auto layout = vt::MipLayout::encoded({30, 20}, MipEncoding::Jpeg, 0, kept.size());
    ASSERT_TRUE(layout);
    auto damaged = vt::SourceTexture::encoded(kit::texture_id(99), *layout, kept);
    ASSERT_TRUE(damaged);
    // Placed among the good files rather than at the end, so that dropping it shifts the positions
    // of those that follow.
    textures.insert(textures.begin() + 5, *damaged);
  }
  for (const auto& device : {std::optional(Bc7), std::optional<vornet::image::Format>{}}) {
    SCOPED_TRACE(device ? "BC7" : "plain pixels");
    auto b = budget();
    // The last argument is the only difference between the two calls: 1 prepares the files one
    // after another, 4 side by side. Both results stay alive together, so the budget has to hold
    // them both.
    auto alone = ModelTextures::prepare_with_color_shifts(textures, {}, {false, false, device}, b, {}, 1);
    auto together = ModelTextures::prepare_with_color_shifts(textures, {}, {false, false, device}, b, {}, 4);
    ASSERT_TRUE(alone) << alone.error().display();
    ASSERT_TRUE(together) << together.error().display();
    const auto& [a, a_records] = *alone;
    const auto& [t, t_records] = *together;
    ASSERT_EQ(a.images.size(), 12u) << "the damaged file is dropped";
    ASSERT_EQ(a.warnings.size(), 1u);
    EXPECT_EQ(t.warnings, a.warnings);
    ASSERT_EQ(t.images.size(), a.images.size());
    for (std::size_t i = 0; i < a.images.size(); ++i) {
      EXPECT_EQ(t.images[i].format, a.images[i].format) << i;
      // Compares the prepared bytes of each level, so a result that depended on thread timing
      // would fail even if it looked the same.
      EXPECT_EQ(t.images[i].levels, a.images[i].levels) << i;
    }
    ASSERT_EQ(t.bindings.size(), a.bindings.size());
    for (std::size_t i = 0; i < a.bindings.size(); ++i) {
      EXPECT_EQ(t.bindings[i].image, a.bindings[i].image) << i;
      EXPECT_EQ(t.bindings[i].levels, a.bindings[i].levels) << i;
      EXPECT_EQ(t.bindings[i].alpha.has_value(), a.bindings[i].alpha.has_value()) << i;
      EXPECT_EQ(t_records[i].source_id, a_records[i].source_id) << i;
      EXPECT_EQ(t_records[i].mips, a_records[i].mips) << i;
    }
  }
}

// A cancel seen by the threads preparing side by side ends the whole call
// with nothing left reserved.
TEST(PrepareTextures, CancelledSideBySideReleasesEverything) {
  Files files;
  std::vector<vt::SourceTexture> textures;
  for (std::uint8_t i = 1; i <= 16; ++i) textures.push_back(jpeg_texture(files, i, {64, 64}));
  auto b = budget();
  std::atomic<int> polls{0};
  // The counter is atomic because several threads poll at once. It only grows, so from the 41st
  // poll on each thread is told to stop, not just the one that reached the limit.
  const vornet::CancelCheck cancel = [&polls] { return ++polls > 40; };
  auto r = ModelTextures::prepare_with_color_shifts(textures, {}, {false, false, Bc7}, b, cancel, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vc::ErrorKind::Cancelled);
  // `r` is still alive here but holds only the error, so images finished before the cancel must
  // already have given their bytes back.
  EXPECT_EQ(held(b), 0u);
}
