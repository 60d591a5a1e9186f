// The real sample files: every one recognised with its version and encoding,
// the VFF ones decoded into reviewed summaries, thumbnails typed by content.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.hpp"
#include "sample_files.hpp"
#include "kit/temp_env.hpp"
#include "vornet-skp/thumbnail.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet_skp;
using namespace skp_test;

// GTEST_SKIP returns from the function it appears in, so this has to be a macro: inside a helper
// function it would leave only the helper and the test body would run on. One file, face.skp,
// stands for the whole folder.
#define SKIP_WITHOUT_SAMPLES()                                  \
  if (!sample("face.skp")) {                                    \
    GTEST_SKIP() << "sample files not found (KESTRIN_SAMPLES_DIR)"; \
  }

// A row with a null version expects a refusal, and its major and vff values are then not read.
struct Recognition {
  const char* file;
  const char* version;  // nullptr: not a SketchUp file
  std::uint32_t major;
  bool vff;
};

// The vff flag follows the version the header declares, not the stream behind it: it is false at
// 20.2.160 and true from 21.0.0 on. SU99.skp is therefore marked true here, although its content
// decodes as legacy and its counts stand in kLegacySummaries.
constexpr Recognition kRecognition[] = {
    {"face.skp", "6.0.1", 6, false},          {"skp-v6.skp", "6.0.1", 6, false},
    {"ExtrudedCircle.skp", "13.0.1", 13, false}, {"test.skp", "14.0.1", 14, false},
    {"Cube.skp", "15.0.0", 15, false},        {"ui-textured.skp", "16.0.1", 16, false},
    {"SU17.skp", "17.0.1", 17, false},        {"2020.skp", "20.2.160", 20, false},
    {"2021_lc.skp", "21.0.0", 21, true},      {"missing_material.skp", "21.0.339", 21, true},
    {"skp-vff-soft-block.skp", "22.0.0", 22, true}, {"SU99.skp", "99.1.0", 99, true},
    {"invalid.skp", nullptr, 0, false},       {"not_a_sketchup_file.skp", nullptr, 0, false},
};

TEST(Samples, EveryFileRecognisedWithVersionAndEncoding) {
  SKIP_WITHOUT_SAMPLES();
  for (const auto& r : kRecognition) {
    source::BytesSource source{*sample(r.file)};
    auto sig = signature::detect(source);
    if (r.version == nullptr) {
      // The refusal is asserted before error() is read, and the continue below keeps the null
      // version away from the comparisons that need a detected signature.
      ASSERT_FALSE(sig) << r.file;
      EXPECT_EQ(sig.error().kind, SkpErrorKind::NotSketchUp) << r.file;
      EXPECT_EQ(sig.error().message, "not a SketchUp model: missing Unicode string marker") << r.file;
      // The full decoder is given the same source that detect has already read, and must refuse it
      // with the same error kind.
      auto refused = decode::decode_source(source, SkpLimits::resident(), {});
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, SkpErrorKind::NotSketchUp) << r.file;
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so error() is not touched on a
    // successful result.
    ASSERT_TRUE(sig) << r.file << ": " << sig.error().message;
    EXPECT_EQ(sig->version, r.version) << r.file;
    EXPECT_EQ(sig->major, r.major) << r.file;
    EXPECT_EQ(sig->vff, r.vff) << r.file;
  }
}

// Counts of the decoded records, as reviewed by hand with vornet-skp-dump.
struct Summary {
  const char* file;
  // These totals cover the root and each definition once, however many instances place that
  // definition. The two root_ fields below count the root alone.
  std::size_t faces, edges, vertices, definitions, instances, materials, material_ids, layers, pages, styles;
  std::size_t root_faces, root_instances;
};

// In 2021_lc.skp, 12 instances with 2 at the root leave 10 nested inside definitions. Materials
// and material ids are counted apart because they differ: each row here has one material more than
// it has ids.
constexpr Summary kSummaries[] = {
    {"2021_lc.skp", 2453, 4269, 1828, 12, 12, 13, 12, 1, 0, 2, 0, 2},
    {"missing_material.skp", 1, 4, 4, 1, 1, 2, 1, 1, 0, 2, 0, 1},
    {"skp-vff-soft-block.skp", 69, 1007, 939, 1, 1, 9, 8, 1, 0, 2, 6, 1},
};

// Legacy files, reviewed with vornet-skp-dump against the classes each file
// declares: no file holds scenes, section planes or annotations.
constexpr Summary kLegacySummaries[] = {
    {"face.skp", 1, 4, 4, 0, 0, 0, 0, 1, 0, 0, 1, 0},
    {"skp-v6.skp", 6, 12, 8, 1, 1, 0, 0, 1, 0, 0, 0, 1},
    {"ExtrudedCircle.skp", 26, 76, 52, 0, 0, 0, 0, 1, 0, 0, 26, 0},
    {"test.skp", 6, 12, 8, 0, 0, 0, 0, 1, 0, 0, 6, 0},
    {"Cube.skp", 6, 12, 8, 1, 1, 0, 0, 1, 0, 0, 0, 1},
    {"ui-textured.skp", 5, 20, 20, 5, 5, 1, 1, 1, 0, 0, 0, 5},
    {"SU17.skp", 1, 4, 4, 1, 1, 0, 0, 1, 0, 0, 0, 1},
    {"2020.skp", 63, 995, 931, 1, 1, 8, 8, 1, 0, 0, 0, 1},
    // A window unit: ten nested components under one root instance.
    {"LiveComponent.skp", 534, 669, 193, 10, 10, 4, 4, 1, 0, 0, 0, 1},
    {"SU99.skp", 1, 4, 4, 0, 0, 0, 0, 1, 0, 0, 1, 0},
};

// Checks that references resolve. Edges and vertices must be found in the same geometry g, while
// materials and definitions are looked up in the whole model m. A failed ASSERT leaves only this
// helper, so the caller still goes on to its next geometry.
void expect_consistent(const decoded::RawParsed& m, const decoded::GeometryBuilder& g, const char* file) {
  for (const auto& [id, edge] : g.edges) {
    // Both ends are optional, so they are asserted before the lookups below dereference them.
    ASSERT_TRUE(edge.first && edge.second) << file << " edge " << id;
    EXPECT_TRUE(g.vertices.contains(*edge.first)) << file << " edge " << id;
    EXPECT_TRUE(g.vertices.contains(*edge.second)) << file << " edge " << id;
  }
  for (const auto& [id, face] : g.faces) {
    EXPECT_FALSE(face.loops.empty()) << file << " face " << id;
    for (const auto& loop : face.loops) {
      // Three edges are the fewest that can close a polygon.
      EXPECT_GE(loop.size(), 3u) << file << " face " << id;
      for (const auto& c : loop) EXPECT_TRUE(g.edges.contains(c.edge)) << file << " face " << id;
    }
    // A face without a front material is valid. One that has it must refer to a known material id,
    // not to a material name.
    if (face.front_material) {
      EXPECT_TRUE(m.material_ids.contains(*face.front_material)) << file;
    }
  }
  for (const auto& instance : g.instances) {
    ASSERT_TRUE(instance.definition) << file;
    EXPECT_TRUE(m.definitions.contains(*instance.definition)) << file;
    // Nine matrix entries, three for the translation and one factor. The transform functions also
    // take shorter lists, but a decoded instance must carry all 13.
    EXPECT_EQ(instance.transform.size(), 13u) << file;
  }
}

// The totals over the model and its definitions against a reviewed summary.
void expect_summary(const decoded::RawParsed& model, const Summary& s) {
  // The totals start from the root and grow by each definition: Cube.skp has 0 faces at the root
  // and 6 in its one definition, which gives the expected 6.
  std::size_t faces = model.root.geometry.faces.size(), edges = model.root.geometry.edges.size();
  std::size_t vertices = model.root.geometry.vertices.size(), instances = model.root.geometry.instances.size();
  expect_consistent(model, model.root.geometry, s.file);
  for (const auto& [id, def] : model.definitions) {
    faces += def.geometry.faces.size();
    edges += def.geometry.edges.size();
    vertices += def.geometry.vertices.size();
    instances += def.geometry.instances.size();
    expect_consistent(model, def.geometry, s.file);
    // The length is the same for both formats, since both summary tests come through here.
    EXPECT_EQ(def.guid.size(), 32u) << s.file;
  }
  // EXPECT rather than ASSERT, so that one run reports every count that differs.
  EXPECT_EQ(faces, s.faces) << s.file;
  EXPECT_EQ(edges, s.edges) << s.file;
  EXPECT_EQ(vertices, s.vertices) << s.file;
  EXPECT_EQ(model.definitions.size(), s.definitions) << s.file;
  EXPECT_EQ(instances, s.instances) << s.file;
  EXPECT_EQ(model.materials.size(), s.materials) << s.file;
  EXPECT_EQ(model.material_ids.size(), s.material_ids) << s.file;
  EXPECT_EQ(model.layer_names.size(), s.layers) << s.file;
  EXPECT_EQ(model.pages.size(), s.pages) << s.file;
  EXPECT_EQ(model.styles.size(), s.styles) << s.file;
  EXPECT_EQ(model.root.geometry.faces.size(), s.root_faces) << s.file;
  EXPECT_EQ(model.root.geometry.instances.size(), s.root_instances) << s.file;
  EXPECT_EQ(model.layer_names.front(), "Layer0") << s.file;
}

TEST(Samples, VffFilesDecodeIntoReviewedSummaries) {
  SKIP_WITHOUT_SAMPLES();
  for (const auto& s : kSummaries) {
    source::BytesSource source{*sample(s.file)};
    auto model = decode::decode_source(source, SkpLimits::resident(), {});
    ASSERT_TRUE(model) << s.file << ": " << model.error().message;
    expect_summary(*model, s);
    EXPECT_EQ(model->units, "Inches") << s.file;
    ASSERT_TRUE(model->camera) << s.file;
    // 35 is exactly representable as a double, so an exact comparison works.
    EXPECT_EQ(model->camera->field_of_view, 35.0) << s.file;
    EXPECT_TRUE(model->shadow_time) << s.file;
  }
}

TEST(Samples, LegacyFilesDecodeIntoReviewedSummaries) {
  SKIP_WITHOUT_SAMPLES();
  for (const auto& s : kLegacySummaries) {
    source::BytesSource source{*sample(s.file)};
    auto model = decode::decode_source(source, SkpLimits::resident(), {});
    ASSERT_TRUE(model) << s.file << ": " << model.error().message;
    expect_summary(*model, s);
    // The front note is read only when this check fails, which means that the list has an entry.
    EXPECT_TRUE(model->notes.empty()) << s.file << ": " << model->notes.front();
    // The legacy decoder reports no camera, unlike the VFF path, where the test requires one.
    EXPECT_FALSE(model->camera) << s.file;
    for (const auto& [id, def] : model->definitions) EXPECT_FALSE(def.name.empty()) << s.file;
    // The default face colours stored after the camera: SketchUp's white front
    // and blue-grey back, a custom pair in SU17.skp, none for a version whose
    // place for them is not known.
    const std::string file = s.file;
    // The std::string makes these comparisons go by content; comparing the char pointers would
    // compare addresses.
    if (file == "SU99.skp" || file == "LiveComponent.skp") {
      EXPECT_FALSE(model->face_colors);
    } else if (file == "SU17.skp") {
      ASSERT_TRUE(model->face_colors);
      EXPECT_EQ(model->face_colors->first, (decoded::Rgb{225, 225, 200}));
    } else {
      ASSERT_TRUE(model->face_colors) << file;
      EXPECT_EQ(model->face_colors->first, (decoded::Rgb{255, 255, 255})) << file;
      EXPECT_EQ(model->face_colors->second, (decoded::Rgb{164, 178, 187})) << file;
    }
  }
  // The textured file carries its image and the placement of each textured face.
  source::BytesSource source{*sample("ui-textured.skp")};
  auto model = decode::decode_source(source, SkpLimits::resident(), {});
  ASSERT_TRUE(model);
  // Materials are keyed by name. A missing key makes at() throw, which the test framework reports
  // as a failure.
  const auto& material = model->materials.at("UVTile");
  ASSERT_TRUE(material->texture && material->texture->image);
  const auto& png = *material->texture->image;
  // The PNG signature takes eight bytes and has 'P' at index 1, so the image must hold data beyond
  // its signature.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_GT(material->texture->x_scale, 0.0);
  // Only definitions are searched, because the summary of this file places all 5 faces there and
  // none at the root.
  std::size_t mapped = 0;
  for (const auto& [id, def] : model->definitions) {
    for (const auto& [fid, face] : def.geometry.faces) mapped += face.front_mapping ? 1 : 0;
  }
  EXPECT_GT(mapped, 0u);
}

TEST(Samples, ThumbnailsAndRouting) {
  SKIP_WITHOUT_SAMPLES();
  for (const auto& r : kRecognition) {
    if (r.version == nullptr) continue;
    source::BytesSource source{*sample(r.file)};
    // The result has two layers: the outer one tells whether reading failed, the inner one whether
    // a thumbnail exists.
    auto thumb = thumbnail::thumbnail(source, SkpLimits::preview(), {});
    ASSERT_TRUE(thumb) << r.file << ": " << thumb.error().message;
    // Files whose content is the legacy stream have no thumbnail entry, even the
    // made-up future version that kept the legacy stream behind its header.
    if (r.vff && r.major < 99) {
      ASSERT_TRUE(*thumb) << r.file;
      const auto& bytes = (*thumb)->bytes;
      EXPECT_FALSE((*thumb)->jpeg) << r.file;
      // Index 1 of a PNG signature is 'P', which backs up the jpeg flag being false.
      EXPECT_EQ(bytes[1], 'P') << r.file;
    } else {
      // A file without a thumbnail is a success with an empty value, not an error.
      EXPECT_FALSE(*thumb) << r.file;
    }
  }
}

}  // namespace
