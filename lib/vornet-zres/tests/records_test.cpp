/*
 * Checks the decoders for the legacy records: settings, section directory, home pose, element
 * index, meshes, materials and textures. The kit turns a small model into geometry bytes, an
 * offsets table and a `layout` that tells where each record landed. A typical test decodes that
 * valid pair, then overwrites one field at a known position in a copy and expects one exact
 * message. Since the rest of the bytes stay valid, the message shows which rule fired, and so
 * partly pins the order in which rules are applied.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kit/zres.hpp"
#include "vornet-zres/appearance.hpp"
#include "vornet-zres/geometry.hpp"

namespace {

using namespace vornet::zres;
using kit::zres::Bytes;

kit::zres::Material mat(std::uint32_t key, std::optional<std::uint32_t> texture = {}) {
  kit::zres::Material m;
  m.key = key;
  m.texture = texture;
  return m;
}

// The shared fixture: three quads in two elements, the second element with kind 17. The second
// quad's extra arguments are its part (1) and its material (2). Counts patched in later tests rely
// on these totals.
kit::zres::Model two_elements(std::uint8_t version = 231) {
  kit::zres::Model m;
  m.version = version;
  m.elements = {{kit::zres::guid(1), 0, {kit::zres::quad({0, 0, 0}), kit::zres::quad({2, 0, 0}, 1, 2)}},
                {kit::zres::guid(2), 17, {kit::zres::quad({0, 5, 0})}}};
  m.materials = {mat(2), mat(1)};
  return m;
}

struct Walk {
  std::vector<geometry::Mesh> meshes;
  Status status;
};

// Meshes visited before a failure stay in the result beside the error status. The source ends with
// this call, so the collected meshes must not refer to its bytes.
Walk walk(const kit::zres::Built& b, std::uint64_t allowance = 8'388'608) {
  source::Memory src(b.geometry);
  Walk w;
  w.status = geometry::visit_geometry_source(
      b.offsets, src, allowance,
      [&](geometry::Mesh m) -> Status {
        w.meshes.push_back(std::move(m));
        return {};
      },
      {});
  return w;
}

// An empty string means the walk succeeded, so comparing with "" asserts success.
std::string walk_error(const kit::zres::Built& b, std::uint64_t allowance = 8'388'608) {
  auto w = walk(b, allowance);
  return w.status ? "" : w.status.error().message;
}

TEST(ZresSettings, LengthsFloatsAndBackground) {
  for (std::size_t n : {103U, 105U, 199U}) {
    auto r = settings::decode_settings(Bytes(n, 0));
    EXPECT_EQ(r.error().kind, ErrorKind::Unsupported) << n;
  }
  Bytes s = kit::zres::settings(4, true);
  auto ok = settings::decode_settings(s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->background(), 4U);
  EXPECT_TRUE(ok->extended);
  // The same bytes decoded correctly just above, so the NaN at offset 88 is the only cause of the
  // refusal.
  kit::zres::putf(s, 88, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(settings::decode_settings(s).error().message, "nonfinite legacy setting");
}

TEST(ZresSections, DirectoryAndProfile) {
  // 268 bytes are a 12-byte header and 32 rows of 8: 12 + 32 * 8. The row count is at offset 4,
  // the row size at 8, and each row holds a 4-byte tag and then a 4-byte offset.
  Bytes o(268, 0);
  std::memcpy(o.data(), "OFS\x01", 4);
  kit::zres::put32(o, 4, 32);
  kit::zres::put32(o, 8, 8);
  EXPECT_TRUE(Sections::directory(o)->offsets.empty());
  // The general directory keeps such a row because its offset is set; the stricter geometry
  // directory refuses the unknown tag.
  kit::zres::put32(o, 16, 99);  // zero tag, non-zero offset
  EXPECT_EQ(Sections::directory(o)->offsets.size(), 1U);
  EXPECT_EQ(Sections::geometry_directory(o).error().message, "unknown legacy offset section");
  // Rows 0 and 1 now carry the same tag, and both have an offset, so they collide.
  std::memcpy(o.data() + 12, kElm.data(), 4);
  std::memcpy(o.data() + 20, kElm.data(), 4);
  kit::zres::put32(o, 24, 99);
  EXPECT_EQ(Sections::directory(o).error().message, "duplicate legacy offset section");

  const Bytes head{'V', 'B', 'E', 229, 0};
  // `o` still holds the duplicate rows, so `detect` judges only the profile. The cases below
  // change one of its parts at a time: the version byte, the byte after it, the row count and the
  // row size.
  EXPECT_EQ(*version::detect(o, head), GeometryVersion::Vbe229);
  const char* profile = "need OFS 1 / VBE 228, 229 or 231 legacy profile";
  EXPECT_EQ(version::detect(o, Bytes{'V', 'B', 'E', 230, 0}).error().message, profile);
  EXPECT_EQ(version::detect(o, Bytes{'V', 'B', 'E', 231, 1}).error().message, profile);
  Bytes o31 = o;
  kit::zres::put32(o31, 4, 31);
  EXPECT_EQ(version::detect(o31, head).error().message, profile);
  Bytes o16 = o;
  kit::zres::put32(o16, 8, 16);
  EXPECT_EQ(version::detect(o16, head).error().message, profile);
}

TEST(ZresSections, HomePose) {
  auto m = two_elements();
  m.eye = std::array<float, 3>{1, 2, 3};
  m.look_at = {1, 2, 4};
  auto b = kit::zres::build(m);
  source::Memory src(b.geometry);
  auto pose = camera::read_home_pose(b.offsets, src, {});
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->eye, (std::array<double, 3>{1, 2, 3}));
  // The direction is look-at minus eye: (1, 2, 4) - (1, 2, 3) = (0, 0, 1). When the points are
  // equal, as in the next case, that difference is zero and gives no direction, hence the error.
  EXPECT_EQ(pose->direction, (std::array<double, 3>{0, 0, 1}));

  m.look_at = {1, 2, 3};
  auto same = kit::zres::build(m);
  source::Memory s2(same.geometry);
  EXPECT_EQ(camera::read_home_pose(same.offsets, s2, {}).error().message, "Legacy Home eye and look-at point coincide");

  Bytes short_head(b.geometry.begin(), b.geometry.begin() + 849);
  source::Memory s3(short_head);
  EXPECT_EQ(camera::read_home_pose(b.offsets, s3, {}).error().message, "truncated legacy geometry record");
  // Clearing the three bytes at 527 turns the truncation error into Missing on the same short
  // buffer, so the marker there is tested before the record's length.
  std::memset(short_head.data() + 527, 0, 3);
  source::Memory s4(short_head);
  auto missing = camera::read_home_pose(b.offsets, s4, {});
  EXPECT_EQ(missing.error().kind, ErrorKind::Missing);
}

TEST(ZresGeometryIndex, SpanAndLookupRules) {
  auto b = kit::zres::build(two_elements());
  auto layout = geometry_index::layout(b.offsets, b.geometry.size());
  ASSERT_TRUE(layout) << layout.error().message;
  // The ELM anchor takes 3 bytes and is followed by two 32-bit counts, at 3 and at 7, so element
  // records can start at 11. They end where the MAT anchor begins.
  EXPECT_EQ(layout->span_start, b.layout.elm_anchor + 11);
  EXPECT_EQ(layout->span_end, b.layout.mat_anchor);

  auto rows = [&](std::vector<std::pair<std::uint32_t, std::uint32_t>> list) {
    // The table opens with a sentinel row of 0xFF bytes; the key and offset rows follow it.
    Bytes r(8, 0xFF);
    for (auto [k, o] : list) {
      Bytes row(8);
      kit::zres::put32(row, 0, k);
      kit::zres::put32(row, 4, o);
      r.insert(r.end(), row.begin(), row.end());
    }
    return r;
  };
  EXPECT_EQ(*geometry_index::lookup_starts(rows({{1, 100}}), 100, 900, {}), std::vector<std::uint32_t>{100});
  // An offset equal to the span's end marks a row without a record: it gives no start and no
  // error.
  EXPECT_TRUE(geometry_index::lookup_starts(rows({{1, 900}, {2, 900}}), 100, 900, {})->empty());
  // All-zero rows are empty slots. They may only trail the populated rows, so the same three rows
  // pass when the empty one comes last.
  EXPECT_EQ(geometry_index::lookup_starts(rows({{1, 100}, {0, 0}, {2, 200}}), 100, 900, {}).error().message,
            "populated legacy element index after empty slots");
  EXPECT_EQ(geometry_index::lookup_starts(rows({{1, 100}, {2, 200}, {0, 0}}), 100, 900, {})->size(), 2U);
  // Two keys may share one record, which is then listed once; one key with two offsets is refused.
  EXPECT_EQ(*geometry_index::lookup_starts(rows({{1, 100}, {2, 100}}), 100, 900, {}), std::vector<std::uint32_t>{100});
  EXPECT_EQ(geometry_index::lookup_starts(rows({{1, 100}, {1, 200}}), 100, 900, {}).error().message,
            "duplicate legacy element index");
  EXPECT_EQ(geometry_index::lookup_starts(rows({{1, 99}}), 100, 900, {}).error().message,
            "legacy element offset outside ELM section");
  EXPECT_EQ(geometry_index::lookup_starts(rows({{1, 100}}), 100, 900, [] { return true; }).error().kind,
            ErrorKind::Cancelled);
}

TEST(ZresGeometryIndex, CountsAndLimits) {
  auto b = kit::zres::build(two_elements());
  // The row count of the ELM lookup, sentinel included. At 8 bytes a row, 524,288 rows are exactly
  // 4 MiB, so 524,289 is the first count refused; a count of 1 leaves only the sentinel.
  const std::size_t t_at = b.layout.elm_section + 4;
  Bytes big = b.offsets;
  kit::zres::put32(big, t_at, 524'289);
  EXPECT_EQ(geometry_index::layout(big, b.geometry.size()).error().message, "legacy ELM lookup exceeds 4 MiB");
  kit::zres::put32(big, t_at, 1);
  EXPECT_EQ(geometry_index::layout(big, b.geometry.size()).error().message,
            "legacy ELM lookup needs a sentinel and a row");
  EXPECT_EQ(geometry_index::layout(b.offsets, b.layout.mat_anchor + 2).error().message, "invalid legacy geometry span");

  // Writes one of the two counts behind the ELM anchor: 3 selects the element count, 7 the mesh
  // count. Each call patches a fresh copy, so cases do not add up.
  auto set_count = [&](std::size_t at, std::uint32_t v) {
    auto copy = b;
    kit::zres::put32(copy.geometry, b.layout.elm_anchor + at, v);
    return walk_error(copy);
  };
  EXPECT_EQ(set_count(3, 0), "legacy element count outside ELM span");
  EXPECT_EQ(set_count(7, 65'537), "legacy mesh budget exceeded");
  // The fixture has three meshes, so 4 is a plausible count that only the walk can disprove.
  EXPECT_EQ(set_count(7, 4), "legacy element stream/offset/count mismatch");  // passes the index, fails the walk
}

TEST(ZresGeometry, WalkDecodesMeshesInStreamOrder) {
  auto m = two_elements();
  // Far outside the quad, yet the bounds checked below still end at (1, 0, 1): only vertices used
  // by triangles count.
  m.elements[0].meshes[0].vertices.push_back({0, 0, {0, 1, 0}, {1000, 1000, 1000}});  // unreferenced
  m.elements[0].meshes[1].items = 3;
  m.elements[0].meshes[1].words = 2;
  m.elements.push_back({kit::zres::guid(3), 0, {}});  // a bare header
  m.elements.push_back({"ABCDEF01-2345-6789-ABCD-EF0123456789", 0, {kit::zres::Mesh{}, kit::zres::quad({9, 9, 9})}});
  auto b = kit::zres::build(m);
  auto w = walk(b);
  ASSERT_TRUE(w.status) << w.status.error().message;
  // Two meshes from the first element, one from the second, none from the bare header and two from
  // the last. The empty mesh there is still delivered, as number 3, without bounds or triangles.
  ASSERT_EQ(w.meshes.size(), 5U);
  EXPECT_EQ(std::get<std::string>(w.meshes[0].element), kit::zres::guid(1));
  EXPECT_EQ(w.meshes[0].bounds->max, (std::array<double, 3>{1, 0, 1}));
  EXPECT_EQ(w.meshes[1].part, 1U);
  EXPECT_EQ(w.meshes[1].material, 2U);
  EXPECT_EQ(w.meshes[2].kind, 17);
  EXPECT_FALSE(w.meshes[3].bounds);
  EXPECT_TRUE(w.meshes[3].triangles.empty());
  EXPECT_EQ(std::get<std::string>(w.meshes[4].element), "ABCDEF01-2345-6789-ABCD-EF0123456789");

  auto o = two_elements(228);
  auto b228 = kit::zres::build(o);
  auto w228 = walk(b228);
  ASSERT_TRUE(w228.status) << w228.status.error().message;
  // Version 228 identifies elements by number instead of GUID; mesh 2 is the second element's only
  // mesh.
  EXPECT_EQ(std::get<std::uint64_t>(w228.meshes[2].element), 1U);
}

TEST(ZresGeometry, RecordDefects) {
  auto b = kit::zres::build(two_elements());
  auto patched = [&](std::uint64_t at, std::uint32_t v) {
    auto copy = b;
    kit::zres::put32(copy.geometry, at, v);
    return walk_error(copy);
  };
  const auto e0 = b.layout.element_starts[0];
  const auto m0 = b.layout.mesh_starts[0];
  // The GUID text starts at 220 and is 36 characters long, so its padding starts at 256.
  EXPECT_EQ(patched(e0 + 256, 1), "invalid legacy element GUID padding");
  {
    auto copy = b;
    // Shifts the first dash from position 8 to 9, which keeps the length but breaks the pattern.
    copy.geometry[e0 + 220 + 9] = '-';
    copy.geometry[e0 + 220 + 8] = 'a';
    EXPECT_EQ(walk_error(copy), "invalid legacy element GUID");
    // The misplaced dash is still there, so this also shows that the ASCII test comes before the
    // pattern test.
    copy.geometry[e0 + 220] = 0xC3;
    EXPECT_EQ(walk_error(copy), "legacy GUID is not ASCII");
  }
  // 0x7F800000 is the bit pattern of positive infinity; 0x7FC00000 below is a quiet NaN.
  EXPECT_EQ(patched(e0 + 20, 0x7F800000), "nonfinite legacy coordinate/attribute");
  EXPECT_EQ(patched(e0 + 400, 0), "unknown legacy element layout; need MSH at 400");
  EXPECT_EQ(patched(m0 + 14, 2), "unknown legacy mesh flags");
  EXPECT_EQ(patched(m0 + 6, 5), "legacy triangle index count is not divisible by three");
  EXPECT_EQ(patched(m0 + 60 + 20, 0x7FC00000), "nonfinite legacy coordinate/attribute");
  // Vertices start 60 bytes into the mesh and take 32 bytes each, so the indices follow four
  // vertices later. Valid indices are 0 to 3, which makes 4 the first one out of range.
  EXPECT_EQ(patched(m0 + 60 + 4 * 32, 4), "legacy triangle index outside vertex buffer");
  // A declared start inside a record.
  auto moved = b;
  // Skips the 8-byte section header, the sentinel and the first data row, then the key, to reach
  // the second data row's offset. The new offset lies within the span, so only the walk can notice
  // that no element starts there.
  kit::zres::put32(moved.offsets, b.layout.elm_section + 8 + 8 * 2 + 4, static_cast<std::uint32_t>(m0 + 4));
  EXPECT_EQ(walk_error(moved), "legacy element stream/offset/count mismatch");
  // Only empty meshes.
  kit::zres::Model empty;
  // A lone empty mesh is accepted beside real ones, but geometry without a single triangle is an
  // error.
  empty.elements = {{kit::zres::guid(1), 0, {kit::zres::Mesh{}}}};
  EXPECT_EQ(walk_error(kit::zres::build(empty)), "empty legacy triangle geometry");
}

TEST(ZresGeometry, WorkingByteAllowanceIsExact) {
  auto b = kit::zres::build(two_elements());
  // A quad: V = 4, I = 6, Y = 60 + 128 + 12 = 200; estimate 176 + 24 + 200 + 467 = 867.
  EXPECT_EQ(walk_error(b, 867), "");
  EXPECT_EQ(walk_error(b, 866), "legacy mesh needs 867 working bytes; allowance 866");
}

TEST(ZresAppearance, MaterialsTexturesAndDescriptors) {
  auto m = two_elements();
  m.materials = {mat(7, 3), mat(2)};
  m.textures = {{3, kit::zres::dds(8, 8, 1), 3}, {5, {}, 0}};
  auto b = kit::zres::build(m);
  source::Memory src(b.geometry);
  auto cat = appearance_source::read_appearance_source(b.offsets, src, {});
  ASSERT_TRUE(cat) << cat.error().message;
  ASSERT_EQ(cat->materials.size(), 2U);
  // The materials were given as 7 then 2 and come back in ascending key order, so entry 1 is key 7
  // with its texture 3.
  EXPECT_EQ(cat->materials[0].key, 2U);
  EXPECT_EQ(cat->materials[1].texture, 3U);
  ASSERT_EQ(cat->textures.size(), 2U);
  const auto& t3 = cat->textures[0];
  // A texture's range is a position in the geometry source, behind the record's 172-byte header.
  // Its length is that of the image data alone.
  EXPECT_EQ(t3.start, b.layout.texture_records[0] + 172);
  EXPECT_EQ(t3.end - t3.start, kit::zres::dds(8, 8, 1).size());
  EXPECT_EQ(cat->textures[1].start, cat->textures[1].end);  // a bare header

  auto identity = b;
  // The record starts with its own key, which must agree with the key in the lookup table.
  kit::zres::put32(identity.geometry, b.layout.material_records[0], 99);
  source::Memory s2(identity.geometry);
  EXPECT_EQ(appearance_source::read_appearance_source(identity.offsets, s2, {}).error().message,
            "legacy material identity mismatch");
}

TEST(ZresAppearance, TransparencyRule) {
  // One material is edited step by step, so each expectation depends on the fields left by the
  // steps before; `flags600` stays 1 once set.
  appearance::Material m;
  m.transparency = 0.3F;
  m.fourth = {0.3F, 0, 0, 0};
  EXPECT_FLOAT_EQ(m.effective_transparency(), 0.3F);
  m.flags600 = 1;
  m.texture = 4;
  EXPECT_FLOAT_EQ(m.effective_transparency(), 0.5F);
  m.fourth = {0.3F, 0, 0, 0};
  // Only `transparency` really changes here, as `fourth` is rewritten with the same values; the
  // result goes from 0.5 back to the stored 0.2.
  m.transparency = 0.2F;
  EXPECT_FLOAT_EQ(m.effective_transparency(), 0.2F);
  m.transparency = 0;
  m.fourth = {};
  // With the other two inputs at zero, `third` matters only without a texture: 0 while textured,
  // 0.5 once it is removed.
  m.third = {0.9F, 0, 0, 0};
  EXPECT_FLOAT_EQ(m.effective_transparency(), 0);  // textured
  m.texture.reset();
  EXPECT_FLOAT_EQ(m.effective_transparency(), 0.5F);
}

TEST(ZresAppearance, CountsAndBoundaries) {
  auto m = two_elements();
  auto b = kit::zres::build(m);
  auto mat_count = b;
  // The material count follows the 3-byte MAT anchor; 3 disagrees with the fixture's two
  // materials.
  kit::zres::put32(mat_count.geometry, b.layout.mat_anchor + 3, 3);
  source::Memory s1(mat_count.geometry);
  EXPECT_EQ(appearance_source::read_appearance_source(mat_count.offsets, s1, {}).error().message,
            "legacy appearance count/anchor mismatch");
  auto gap = b;
  // Points a lookup row 8 bytes before the second record's true start, so the declared starts no
  // longer line up with the records.
  kit::zres::put32(gap.offsets, b.layout.mat_section + 8 + 8 * 2 + 4,
                   static_cast<std::uint32_t>(b.layout.material_records[1] - 8));
  source::Memory s2(gap.geometry);
  EXPECT_EQ(appearance_source::read_appearance_source(gap.offsets, s2, {}).error().message,
            "legacy material record boundary mismatch");
}

}  // namespace
