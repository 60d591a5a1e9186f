/*
 * These tests build small legacy archives with the kit, wrap them in a book, open it and check
 * what the legacy loader makes of them. Most go from legacy_model through build, package,
 * book_with and open to resident_legacy_geometry, then compare geometry, appearance, notes and
 * budget. Others call settings_background, zres_read or apply_to directly. A reservation gives its
 * bytes back through a pointer to its Budget, so each Budget is declared before the result that
 * may hold one and outlives it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "vornet-bimx/model/legacy.hpp"

namespace {

using namespace model_test;
namespace bm = vornet::bimx::model;
using vornet::bimx::IssueKind;

// Four meshes over three elements cover the awkward cases: a textured material, one with a bad
// colour, one that no mesh uses, a mesh whose material 7 is not defined, and an empty mesh. The
// last argument of quad is the material key.
kit::zres::Model legacy_model(std::uint8_t version = 231) {
  kit::zres::Model m;
  m.version = version;
  kit::zres::Material textured;
  textured.key = 1;
  textured.texture = 9;
  kit::zres::Material plain;
  plain.key = 2;
  plain.color = {2, 0, 0};  // out of range: neutral fallback
  kit::zres::Material unused;
  unused.key = 3;
  unused.texture = 10;
  m.materials = {textured, plain, unused};
  m.textures = {{9, kit::zres::dds(8, 8, 2), 1}, {10, kit::zres::dds(4, 4, 1), 0}};
  auto q = kit::zres::quad({0, 0, 0}, 1, 1);
  // The three coordinates differ so that a swapped axis or lost sign shows up: (1, 2, 3) must come
  // out as (1, -3, 2).
  q.vertices[3].position = {1, 2, 3};  // the quad reaches (1, 2, 3) in the legacy frame
  // Only the second element carries 17, and only it is expected among the zones. The third holds
  // nothing but an empty mesh.
  m.elements = {{kit::zres::guid(1), 0, {q, kit::zres::quad({0, 0, 0}, 1, 2)}},
                {kit::zres::guid(2), 17, {kit::zres::quad({5, 0, 0}, 1, 7)}},
                {kit::zres::guid(3), 0, {kit::zres::Mesh{}}}};
  m.eye = std::array<float, 3>{0, 0, 0};
  m.look_at = {1, 0, 0};
  return m;
}

// The reserve hook keeps the address of the budget and the prepare hook keeps the counter pointer,
// so both must outlive the hooks. A null counter just turns counting off.
bm::LegacyHooks hooks(Budget& budget, int* prepared = nullptr) {
  bm::LegacyHooks h;
  h.reserve = budget.reserve();
  h.prepare = [prepared](const std::vector<vornet::texture::SourceTexture>& t) {
    if (prepared) ++*prepared;
    return bm::prepare_rgba(t, {});
  };
  return h;
}

// Runs one complete load, so a change in axis mapping, material lookup, texture preparation or
// accounting fails here first.
TEST(ResidentLegacy, BookOpensAsResidentGeometry) {
  auto built = kit::zres::build(legacy_model());
  kit::zres::PackageOptions options;
  options.background = 4;
  options.names_upper = true;
  auto o = open(book_with(kit::zres::package(built, options), false));
  ASSERT_TRUE(o.document);
  Budget budget;
  int prepared = 0;
  auto r = bm::resident_legacy_geometry(*o.document, model_entry(*o.document), hooks(budget, &prepared), {}, {});
  ASSERT_TRUE(r) << vornet::bimx::to_string(r.error());
  const auto& g = r->geometry;
  ASSERT_EQ(g.meshes.size(), 3U);  // the empty mesh is left out
  EXPECT_EQ(g.meshes[0].positions[3], (std::array<double, 3>{1, -3, 2}));
  EXPECT_DOUBLE_EQ(g.bounds.min[1], -3);
  // The second element's quad starts at x = 5 with size 1, which gives 6.
  EXPECT_DOUBLE_EQ(g.bounds.max[0], 6);
  EXPECT_TRUE(g.instances.empty());
  EXPECT_EQ(r->zones.size(), 1U);
  EXPECT_EQ(*r->zones.begin(), *vm::ModelId::parse(kit::zres::guid(2)));
  // Materials sorted by identity; material 7 is missing, so its mesh has no range.
  ASSERT_EQ(g.appearance.materials.size(), 3U);
  EXPECT_EQ(g.appearance.materials[0].source_id, bm::legacy::appearance::identity(1, 1));
  EXPECT_EQ(g.appearance.materials[0].texture, 0U);
  // Material 3 names texture 10, but without a mesh using it the texture is not loaded, which is
  // why a single texture is expected below.
  EXPECT_FALSE(g.appearance.materials[2].texture);  // used by no mesh: never read
  EXPECT_EQ(g.appearance.materials[1].rgba[0], 0.7F);
  EXPECT_TRUE(g.meshes[2].ranges.empty());
  EXPECT_EQ(prepared, 1);
  ASSERT_EQ(g.appearance.textures.size(), 1U);
  EXPECT_EQ(g.appearance.textures[0].width, 8U);
  // Red is stored in five bits and widened by repeating its top bits: 200 becomes 25, 25 << 3 is
  // 200, 25 >> 2 is 6, and together they give 206.
  EXPECT_EQ(g.appearance.textures[0].pixels[0], ((200 >> 3) << 3) | ((200 >> 3) >> 2));
  const auto& notes = g.appearance.notes;
  auto has = [&](const std::string& n) { return std::find(notes.begin(), notes.end(), n) != notes.end(); };
  EXPECT_TRUE(has("Legacy material 7 missing; neutral fallback"));
  EXPECT_TRUE(has("Legacy material 2: invalid color; neutral fallback"));
  // Pose, background from the settings member, and the metadata's remark.
  ASSERT_TRUE(g.home_camera);
  EXPECT_EQ(g.home_camera->direction, (std::array<double, 3>{1, 0, 0}));
  EXPECT_FALSE(g.home_camera->field_of_view);
  EXPECT_FALSE(g.camera_remark);
  EXPECT_EQ(g.environment.background, vm::Background::Sky);
  // The result is still alive, so exactly its retained size must be held; working memory kept by
  // mistake would break the equality.
  EXPECT_EQ(budget.held, bm::legacy::resident::retained_size(built.layout.mat_anchor - built.layout.elm_anchor - 11));
}

// Looking straight along z yields no home camera but a remark, and version 228 replaces the GUIDs
// by generated identities.
TEST(ResidentLegacy, Vbe228PolePoseAndOrdinals) {
  auto m = legacy_model(228);
  m.look_at = {0, 0, 1};
  auto o = open(book_with(kit::zres::package(kit::zres::build(m)), false));
  Budget budget;
  auto r = bm::resident_legacy_geometry(*o.document, model_entry(*o.document), hooks(budget), {}, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->geometry.home_camera);
  EXPECT_EQ(r->geometry.camera_remark, "Published legacy Home pole pose is unsupported");
  vm::ModelId second;
  const char* prefix = "VBE228--";
  // The prefix has exactly eight characters and fills bytes 0 to 7. Byte 8 is the record's ordinal
  // counted from zero, so the second element has 1.
  for (std::size_t i = 0; i < 8; ++i) second.bytes[i] = static_cast<std::uint8_t>(prefix[i]);
  second.bytes[8] = 1;
  EXPECT_EQ(r->geometry.meshes[2].element_id, second);
  // The note is wanted once per model, not once per element.
  EXPECT_EQ(std::count(r->geometry.appearance.notes.begin(), r->geometry.appearance.notes.end(),
                       "Legacy VBE 228: element identities are local record ordinals, not published GUIDs"),
            1);
}

TEST(ResidentLegacy, FailuresAndFallbacks) {
  auto built = kit::zres::build(legacy_model());
  // Export.bin without Offsets.bin.
  auto lone = kit::zres::archive({{"Export.bin", built.geometry, false, {}, {}}});
  auto o1 = open(book_with(lone, false));
  Budget b1;
  auto r1 = bm::resident_legacy_geometry(*o1.document, model_entry(*o1.document), hooks(b1), {}, {});
  EXPECT_EQ(r1.error().kind, IssueKind::Missing);
  EXPECT_EQ(r1.error().message, "Missing Offsets.bin");
  EXPECT_FALSE(r1.error().path.empty());
  EXPECT_EQ(b1.held, 0U);
  // A malformed appearance source still yields geometry.
  auto broken = built;
  // Overwriting the start of the first material record with 99 breaks its identity check and
  // leaves the geometry bytes alone.
  kit::zres::put32(broken.geometry, built.layout.material_records[0], 99);
  auto o2 = open(book_with(kit::zres::package(broken), false));
  Budget b2;
  auto r2 = bm::resident_legacy_geometry(*o2.document, model_entry(*o2.document), hooks(b2), {}, {});
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_TRUE(r2->geometry.appearance.materials.empty());
  EXPECT_EQ(r2->geometry.appearance.notes.front(),
            "Legacy appearance: legacy material identity mismatch; geometry-only fallback");
  // A source that changes while spooling reports the document's own issue.
  auto o3 = open(book_with(kit::zres::package(built), false));
  // The count is taken relative to the validations that open has already used, so the change
  // strikes during the load and not before it.
  o3.source->change_after_validations(o3.source->validations + 5);
  Budget b3;
  auto r3 = bm::resident_legacy_geometry(*o3.document, model_entry(*o3.document), hooks(b3), {}, {});
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().kind, IssueKind::SourceChanged);
  EXPECT_EQ(r3.error().message, "source changed");
  // The budget refuses the retained size.
  auto o4 = open(book_with(kit::zres::package(built), false));
  Budget b4;
  // Only 1,000 bytes remain above kWorking, while even an empty model retains 2,098,592.
  b4.limit = bm::legacy::resident::kWorking + 1000;
  auto r4 = bm::resident_legacy_geometry(*o4.document, model_entry(*o4.document), hooks(b4), {}, {});
  EXPECT_EQ(r4.error().message, "Critical system memory pressure");
  EXPECT_EQ(b4.held, 0U);
  // Retained sizes.
  EXPECT_EQ(bm::legacy::resident::retained_size(0), 2'098'592U);
  // The terms are twice the input, six times the input and a fixed 2 MiB, 2,577,152 in total.
  EXPECT_EQ(bm::legacy::resident::retained_size(60'000), 120'000U + 360'000U + 2'097'152U);
}

// An unknown value or an unreadable settings member is not an error: the call succeeds, and a note
// tells why no background was set.
TEST(ResidentLegacy, SettingsReadsAndBackground) {
  for (auto [background, expected] : {std::pair{3U, "White"}, {4U, "Sky"}, {5U, "none"}}) {
    auto pkg = kit::zres::archive({{"Settings.bin", kit::zres::settings(background), true, {}, {}}});
    auto o = open(book_with(pkg, false));
    bm::ModelMetadata m;
    ASSERT_TRUE(bm::legacy::settings_background(*o.document, model_entry(*o.document), m, {}));
    EXPECT_EQ(m.environment.background ? std::string(vm::name(*m.environment.background)) : "none", expected);
    if (background == 5) {
      EXPECT_EQ(m.environment.notes.front(), "Unsupported legacy Settings background value 5");
    }
  }
  auto odd = kit::zres::archive({{"Settings.bin", vornet::bimx::source::Bytes(150, 0), false, {}, {}}});
  auto o = open(book_with(odd, false));
  bm::ModelMetadata m;
  ASSERT_TRUE(bm::legacy::settings_background(*o.document, model_entry(*o.document), m, {}));
  EXPECT_EQ(m.environment.notes.front().rfind("Legacy Settings background unavailable: ", 0), 0U);
  std::vector<std::string> many(33, "x");
  // All 33 names are equal, yet the count is what gets reported, so it is checked before
  // duplicates.
  EXPECT_EQ(bm::legacy::zres_read(*o.document, model_entry(*o.document), many, {}, 1024, 1024).error().message,
            "ZRES resource request count exceeded");
  // The two names differ only in case and still count as duplicates.
  EXPECT_EQ(bm::legacy::zres_read(*o.document, model_entry(*o.document), {"settings.bin", "SETTINGS.BIN"}, {}, 1024,
                                  1024)
                .error()
                .message,
            "duplicate ZRES resource request");
}

// A camera already in the geometry wins: the metadata's remark is dropped and the old one cleared.
// Without a camera the remark is carried over.
TEST(ResidentLegacy, MetadataApplyKeepsTheGeometryCamera) {
  vm::ModelGeometry g;
  g.home_camera = vm::HomeCamera{};
  g.camera_remark = "old";
  bm::ModelMetadata m;
  m.home_camera_remark = "missing";
  std::move(m).apply_to(g);
  EXPECT_TRUE(g.home_camera);
  EXPECT_FALSE(g.camera_remark);
  vm::ModelGeometry bare;
  bm::ModelMetadata n;
  n.home_camera_remark = "missing";
  std::move(n).apply_to(bare);
  EXPECT_EQ(bare.camera_remark, "missing");
}

}  // namespace

namespace {

// With no texture section the load still succeeds: the prepare hook is not called, the material
// loses its texture, and a note says that the source colour is used.
TEST(ResidentLegacy, MissingTextureSectionKeepsSourceColour) {
  auto m = legacy_model();
  m.tex_section = false;
  auto o = open(book_with(kit::zres::package(kit::zres::build(m)), false));
  Budget budget;
  int prepared = 0;
  auto r = bm::resident_legacy_geometry(*o.document, model_entry(*o.document), hooks(budget, &prepared), {}, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(prepared, 0);
  EXPECT_FALSE(r->geometry.appearance.materials[0].texture);
  const auto& notes = r->geometry.appearance.notes;
  EXPECT_NE(std::find(notes.begin(), notes.end(), "Legacy texture 9: Missing embedded DDS image. Source color used."),
            notes.end());
}

}  // namespace
