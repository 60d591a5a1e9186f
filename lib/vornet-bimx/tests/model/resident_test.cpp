/*
 * These tests cover the SDA loader, first through complete books and then through its texture,
 * atlas and attribute helpers. sda_model builds the shared archive, which tests alter before
 * writing it, and readers_with and sda_hooks supply the callbacks that resident_sda_geometry
 * takes. A load can end in three ways: an error, success without a value when the entry is not
 * SDA, or a model that holds its reservation until it is destroyed. Budgets and progress vectors
 * are captured by address and must outlive their use.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "vornet-bimx/model/legacy.hpp"
#include "vornet-bimx/model/sda.hpp"

namespace {

using namespace model_test;
namespace bm = vornet::bimx::model;
using vornet::bimx::IssueKind;

// Copies the bytes unchanged, so kit identities can be compared directly with those in the loaded
// model.
vm::ModelId mid(const kit::sda::Id& id) {
  vm::ModelId m;
  m.bytes = id;
  return m;
}

// Two definitions: a cube placed twice (one placement rotated) and a zone cube
// placed once; a textured material cut from an atlas and an untextured one.
struct SdaModel {
  kit::sda::Archive archive;
  // Kept outside the archive so that a test can name this placement as a room and look for it in
  // the result.
  kit::sda::Id zone_instance = kit::sda::id(30, 4);
  kit::sda::Id atlas = kit::sda::id(50, 5);
  kit::sda::Id alias = kit::sda::id(51, 5);
};

// The atlas is textures[0] and the alias textures[1]; tests that damage the archive rely on this
// order.
SdaModel sda_model(bool compressed = true) {
  SdaModel s;
  auto& a = s.archive;
  kit::sda::Pool geometry;
  geometry.id = kit::sda::id(1, 1);
  geometry.compressed = compressed;
  kit::sda::Pool images;
  images.id = kit::sda::id(2, 1);
  const auto red = kit::sda::id(10, 3), grey = kit::sda::id(11, 3);
  kit::sda::Definition cube;
  cube.id = kit::sda::id(20, 2);
  cube.meshes.push_back(kit::sda::append(geometry, kit::sda::cube({0, 0, 0}, red)));
  // The same mesh listed twice must not be drawn twice; the second entry is expected only as an
  // omitted level in the notes.
  cube.meshes.push_back(cube.meshes.front());  // a second level of detail
  cube.instances = {kit::sda::placed(kit::sda::id(21, 4), {10, 0, 0}),
                    kit::sda::placed(kit::sda::id(22, 4), {0, 0, 0}, {2, 2, 2}, 0.5F)};
  kit::sda::Definition zone;
  zone.id = kit::sda::id(23, 2);
  zone.meshes.push_back(kit::sda::append(geometry, kit::sda::cube({0, 0, 0}, grey)));
  // The negative z scale mirrors the cube: its z range of 0 to 1 becomes -5 to -6 after the move.
  zone.instances = {kit::sda::placed(s.zone_instance, {0, 0, -5}, {1, 1, -1})};
  a.pools = {geometry, images};
  a.definitions = {cube, zone};
  // An 8 x 4 RGBA atlas; the alias is its right half.
  kit::sda::Texture atlas;
  atlas.id = s.atlas;
  atlas.width = 8;
  atlas.height = 4;
  // The low byte of the encoding is the pixel format and the high byte the number of mip levels,
  // here one.
  atlas.variants = {{static_cast<std::uint16_t>(5 | 1 << 8), images.id, 0}};
  // The pools were copied into the archive above, so pixels have to go into a.pools[1]; adding
  // them to images would have no effect. Red is x * 30, which makes each column recognisable.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      a.pools[1].data.insert(a.pools[1].data.end(), {static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y), 7, 255});
  kit::sda::Texture alias;
  alias.id = s.alias;
  alias.descriptor = 1;
  alias.target = s.atlas;
  alias.width = 4;
  alias.height = 4;
  // This is the left edge of the rectangle in the atlas: columns 4 to 7 of 8, so the first pixel
  // has red 4 * 30 = 120.
  alias.word_a = 4;
  a.textures = {atlas, alias};
  kit::sda::Material m1;
  m1.id = red;
  m1.values[0] = 1;
  m1.texture = s.alias;
  kit::sda::Material m2;
  m2.id = grey;
  m2.values[12] = 1.5F;  // invalid opacity
  a.materials = {m1, m2};
  return s;
}

// The zone set is captured by value, so the readers stay valid after the argument is gone. Kinds
// and camera succeed, while the environment fails on purpose to show that one broken reader does
// not stop the load.
bm::MetadataReaders readers_with(std::set<vm::ModelId> zones) {
  bm::MetadataReaders r;
  r.element_kinds = [zones](std::size_t, const vornet::CancelCheck&) -> vornet::bimx::Result<vm::SourceElementKinds> {
    vm::SourceElementKinds k;
    k.rooms = zones;
    return k;
  };
  r.home_camera = [](std::size_t) -> vornet::bimx::Result<vm::HomeCamera> {
    vm::HomeCamera c;
    c.eye = {1, 2, 3};
    c.direction = {1, 0, 0};
    return c;
  };
  r.environment = [](std::size_t) -> vornet::bimx::Result<vm::Environment> {
    return vornet::bimx::error::fail(IssueKind::Malformed, "broken sun");
  };
  return r;
}

// The progress pointer is stored as it is and must outlive the load. When it is null the progress
// hook stays unset.
bm::SdaHooks sda_hooks(std::vector<std::array<std::uint64_t, 3>>* progress = nullptr) {
  bm::SdaHooks h;
  h.prepare = [](const std::vector<vornet::texture::SourceTexture>& t) { return bm::prepare_rgba(t, {}); };
  if (progress)
    h.progress = [progress](bm::ResidentStage s, std::uint64_t d, std::uint64_t n) {
      // Each entry holds stage, amount done and total, in that order.
      progress->push_back({static_cast<std::uint64_t>(s), d, n});
    };
  return h;
}

TEST(ResidentSda, BookOpensAsResidentGeometry) {
  auto s = sda_model();
  auto o = open(book_with(kit::sda::write(s.archive), true));
  ASSERT_TRUE(o.document);
  const auto entry = model_entry(*o.document);
  Budget budget;
  std::vector<std::array<std::uint64_t, 3>> progress;
  auto r = bm::resident_sda_geometry(*o.document, entry, sda_hooks(&progress), budget.reserve(),
                                     readers_with({mid(s.zone_instance)}), {});
  ASSERT_TRUE(r) << vornet::bimx::to_string(r.error());
  ASSERT_TRUE(r->has_value());
  const auto& g = (*r)->geometry;
  // Three meshes went in, but the cube's second level of detail is left out, so one mesh remains
  // per definition.
  ASSERT_EQ(g.meshes.size(), 2U);
  EXPECT_EQ(g.meshes[0].positions.size(), 8U);
  EXPECT_EQ(g.meshes[0].triangles.size(), 12U);
  EXPECT_EQ(g.meshes[0].normals.size(), 8U);
  EXPECT_EQ(g.meshes[0].uvs.size(), 8U);
  EXPECT_EQ(g.meshes[0].mesh_id, mid(kit::sda::id(20, 2)));
  // The cube contributes two placements and the zone one; they share the meshes instead of copying
  // them.
  ASSERT_EQ(g.instances.size(), 3U);
  EXPECT_TRUE(g.instances[2].mirrored);
  EXPECT_EQ(g.instances[2].element_id, mid(s.zone_instance));
  // Bounds: x reaches 11 from the translated cube; z reaches -6 from the mirrored zone placement.
  EXPECT_DOUBLE_EQ(g.bounds.max[0], 11);
  EXPECT_DOUBLE_EQ(g.bounds.min[2], -6);
  ASSERT_EQ(g.appearance.materials.size(), 2U);
  ASSERT_EQ(g.appearance.textures.size(), 1U);
  const auto& t = g.appearance.textures[0];
  EXPECT_EQ(t.width, 4U);
  EXPECT_EQ(t.pixels[0], 120);  // x = 4 of the atlas
  // The order of the materials is not assumed, so the textured one is found by its identity.
  const auto& red = g.appearance.materials[0].source_id == mid(kit::sda::id(10, 3)) ? g.appearance.materials[0]
                                                                                     : g.appearance.materials[1];
  EXPECT_EQ(red.texture, 0U);
  // Zone outlines only for the zone definition.
  ASSERT_EQ((*r)->outlines.size(), 1U);
  // Twelve matches the edges of a cube, without the diagonals that split its faces into triangles.
  EXPECT_EQ((*r)->outlines.begin()->second.size(), 12U);
  // Metadata: the camera, and the environment's soft failure as its one remark.
  EXPECT_EQ(g.home_camera->eye, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(g.environment.notes, std::vector<std::string>{"Environment unavailable: broken sun"});
  const auto& notes = g.appearance.notes;
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "SDA static detail uses published LOD 0; 1 alternative levels omitted; adaptive LOD unsupported"),
            notes.end());
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.find("invalid color/opacity") != std::string::npos; }),
            1);
  // Stage 0 runs from 0 to 2 of 2 and stage 1 from 0 to 1 of 1, each reporting its zero first.
  const std::vector<std::array<std::uint64_t, 3>> expected{{0, 0, 2}, {0, 1, 2}, {0, 2, 2}, {1, 0, 1}, {1, 1, 1}};
  EXPECT_EQ(progress, expected);
  // Only the resident reservation is still held.
  EXPECT_GT(budget.held, 0U);
  EXPECT_LT(budget.held, budget.peak);
  // Assigning an error destroys the model inside the result, and its reservation with it, so the
  // budget must fall to zero.
  r = std::unexpected(vornet::bimx::Issue{});
  EXPECT_EQ(budget.held, 0U);
}

// Each block opens the same bytes afresh, so a changed source or a refused load can't affect the
// next case.
TEST(ResidentSda, RefusalsCarryTheMemberPath) {
  auto s = sda_model();
  auto bytes = book_with(kit::sda::write(s.archive), true);
  {
    auto o = open(bytes);
    Budget budget;
    budget.limit = 1000;
    auto r = bm::resident_sda_geometry(*o.document, model_entry(*o.document), sda_hooks(), budget.reserve(), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IssueKind::ResourceLimit);
    EXPECT_FALSE(r.error().path.empty());
    EXPECT_EQ(budget.held, 0U);
  }
  {
    auto o = open(bytes);
    // The first four polls let the load go on and the fifth cancels it, so the stop comes after
    // work has begun.
    int polls = 0;
    auto r = bm::resident_sda_geometry(*o.document, model_entry(*o.document), sda_hooks(), {}, {},
                                       [&] { return ++polls > 4; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IssueKind::Cancelled);
    EXPECT_EQ(r.error().message, "Model loading canceled");
  }
  {
    auto o = open(bytes);
    // Counting from the validations already made by open places the change inside the load.
    o.source->change_after_validations(o.source->validations + 3);
    auto r = bm::resident_sda_geometry(*o.document, model_entry(*o.document), sda_hooks(), {}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IssueKind::SourceChanged);
  }
  {
    auto o = open(bytes);
    auto legacy = bm::resident_legacy_geometry(*o.document, model_entry(*o.document), {}, {}, {});
    EXPECT_EQ(legacy.error().message, "Legacy model selection required");
  }
  // A texture too short for its mips is dropped with a remark; the model loads.
  auto broken = sda_model();
  // Three RGBA levels need 128 + 32 + 8 = 168 bytes, but the pool holds only the 128 of the first.
  broken.archive.textures[0].variants[0].encoding = 5 | 3 << 8;  // three levels of an 8 x 4 image
  auto o = open(book_with(kit::sda::write(broken.archive), true));
  auto r = bm::resident_sda_geometry(*o.document, model_entry(*o.document), sda_hooks(), {}, {}, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE((*r)->geometry.appearance.textures.empty());
  const auto& notes = (*r)->geometry.appearance.notes;
  // The remark must name the atlas, which owns the pixels, even though the material refers to the
  // alias.
  EXPECT_NE(std::find_if(notes.begin(), notes.end(),
                         [&](const std::string& n) { return n.rfind("Texture " + vornet::sda::data::Id{s.atlas}.text(), 0) == 0; }),
            notes.end());
}

// Covers three separate rules: which stored variant is picked, how far aliases are followed, and
// which atlas rectangles fit.
TEST(ResidentSda, TextureVariantChoice) {
  std::vector<vornet::sda::data::Texture> textures(1);
  auto& t = textures[0];
  t.width = t.height = 4;
  auto with = [&](std::initializer_list<std::uint16_t> codes) {
    t.variants.clear();
    for (auto c : codes) t.variants.push_back({{}, 0, c});
  };
  // Returns the format code of the chosen variant, or -1 when none is usable. The mask removes the
  // level count in the high byte.
  auto chosen = [&](std::uint8_t a, bool b) {
    auto d = bm::sda::texture::descriptor(textures, t.id, a, b, {});
    return d ? static_cast<int>(d->variant->encoding & 0xFF) : -1;
  };
  with({5, 22});
  EXPECT_EQ(chosen(1, false), 22);
  EXPECT_EQ(chosen(0, false), 5);
  with({5, 22, 28});
  EXPECT_EQ(chosen(2, false), 28);
  // With the flag set, 24 is preferred to 16 and 16 is taken when alone; without it, 16 is
  // refused.
  with({16, 24});
  EXPECT_EQ(chosen(0, true), 24);
  with({16});
  EXPECT_EQ(chosen(0, true), 16);
  EXPECT_EQ(chosen(0, false), -1);
  // Alias chains: 31 steps resolve, 32 do not; a self alias is cyclic.
  std::vector<vornet::sda::data::Texture> chain(33);
  // Each texture points to the next and only the last, index 32, has a variant. Starting at index
  // 1 takes 31 steps, starting at 0 takes 32.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    chain[i].id.bytes[15] = static_cast<std::uint8_t>(i);
    chain[i].width = chain[i].height = 4;
    if (i + 1 < chain.size()) {
      chain[i].kind = vornet::sda::data::TextureKind::Alias;
      chain[i].target.bytes[15] = static_cast<std::uint8_t>(i + 1);
    } else {
      chain[i].variants = {{{}, 0, 5}};
    }
  }
  EXPECT_TRUE(bm::sda::texture::descriptor(chain, chain[1].id, 0, false, {}));
  EXPECT_EQ(bm::sda::texture::descriptor(chain, chain[0].id, 0, false, {}).error(),
            "Cyclic or overly deep texture reference");
  // Atlas steps.
  vornet::sda::data::Texture alias;
  alias.width = alias.height = 64;
  // 960 + 64 = 1024 just reaches the atlas edge, while 961 would end at 1025.
  alias.word_a = 960;
  EXPECT_TRUE(bm::sda::atlas::layout({1024, 1024}, 11, alias));
  alias.word_a = 961;
  EXPECT_EQ(bm::sda::atlas::layout({1024, 1024}, 11, alias).error(), "Texture alias rectangle outside atlas");
  alias.word_a = 0;
  alias.width = 100;
  alias.height = 50;
  // The alias's longer side sets its levels: 100, 50, 25, 12, 6, 3, 1 makes seven, fewer than the
  // atlas's eleven.
  EXPECT_EQ(bm::sda::atlas::layout({1024, 1024}, 11, alias)->levels, 7U);
}

TEST(ResidentSda, AttributeRanges) {
  vm::ModelAppearance app;
  vm::ModelMaterial m;
  app.materials = {m};
  vornet::sda::data::Mesh decoded;
  // A packed component of 128 stands for zero, so each of these normals points along the first
  // axis.
  decoded.attributes.assign(3, {255, 128, 128, 0, 0, 0, 0, 0});
  decoded.positions.resize(3);
  vornet::sda::data::Instance unit;
  unit.values = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto t = *vornet::sda::placement::transform(unit);
  // Gives the number of notes on success and the error message on failure, so gaps and overlaps
  // can be checked in one line each.
  auto run = [&](std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    vm::ModelMesh mesh;
    mesh.triangles.resize(15);
    decoded.ranges.clear();
    for (auto [f, c] : ranges) decoded.ranges.push_back({{}, f, c});
    app.notes.clear();
    auto ok = bm::sda::appearance::attributes(mesh, decoded, t, app);
    return ok ? std::to_string(app.notes.size()) : ok.error().message;
  };
  EXPECT_EQ(run({{0, 10}, {10, 5}}), "0");
  // Triangles 10 and 11 belong to no range. A gap earns a remark, whereas triangle 9 claimed twice
  // in the next case is an error.
  EXPECT_EQ(run({{0, 10}, {12, 3}}), "1");
  EXPECT_EQ(run({{0, 10}, {9, 6}}), "Overlapping material triangle ranges");
  EXPECT_EQ(run({{0, 10}}), "1");
  // With all three components at 128 the normal has no length. One such vertex out of three is
  // enough to drop the normals of the whole mesh.
  decoded.attributes[1][0] = 128;
  decoded.attributes[1][1] = 128;
  decoded.attributes[1][2] = 128;
  vm::ModelMesh mesh;
  decoded.ranges.clear();
  app.notes.clear();
  ASSERT_TRUE(bm::sda::appearance::attributes(mesh, decoded, t, app));
  EXPECT_TRUE(mesh.normals.empty());
  EXPECT_EQ(app.notes.front(), "Unsupported packed normals; generated face-normal fallback");
}

}  // namespace

namespace {

TEST(ResidentSda, CatalogLimitsOfTheBuild) {
  // Only definitions without triangles: the materials are built, then the model is refused.
  auto s = sda_model();
  // Without placements nothing can be drawn, although the meshes and materials are intact.
  for (auto& d : s.archive.definitions) d.instances.clear();
  auto o = open(book_with(kit::sda::write(s.archive), true));
  auto r = bm::resident_sda_geometry(*o.document, model_entry(*o.document), sda_hooks(), {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IssueKind::Unsupported);
  EXPECT_EQ(r.error().message, "Model has no drawable triangles");

  auto many = sda_model();
  // Two materials exist already, so 4,095 are added. Their identities start at 1000 to stay clear
  // of those in use.
  for (std::uint32_t i = 0; many.archive.materials.size() < 4097; ++i) {
    kit::sda::Material m;
    m.id = kit::sda::id(1000 + i, 3);
    many.archive.materials.push_back(m);
  }
  auto o2 = open(book_with(kit::sda::write(many.archive), true));
  auto r2 = bm::resident_sda_geometry(*o2.document, model_entry(*o2.document), sda_hooks(), {}, {}, {});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "Model exceeds 4096 materials/textures");
  // Exactly 4,096 materials load even with two textures beside them, so the limit isn't applied to
  // their sum.
  many.archive.materials.pop_back();
  auto o3 = open(book_with(kit::sda::write(many.archive), true));
  EXPECT_TRUE(bm::resident_sda_geometry(*o3.document, model_entry(*o3.document), sda_hooks(), {}, {}, {}));
}

// A legacy entry isn't an error here: the call succeeds without a value, which lets a caller turn
// to the legacy loader.
TEST(ResidentSda, LegacyPayloadIsNotAnSdaModel) {
  kit::zres::Model z;
  z.materials = {kit::zres::Material{}};
  z.elements = {{kit::zres::guid(1), 0, {kit::zres::quad({0, 0, 0})}}};
  auto o = open(book_with(kit::zres::package(kit::zres::build(z)), false));
  // Taken after open, so the comparison below shows that the entry is turned down without a single
  // read of the source.
  const auto reads = o.source->reads;
  auto r = bm::resident_sda_geometry(*o.document, model_entry(*o.document), sda_hooks(), {}, {}, {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(o.source->reads, reads);
}

}  // namespace
