// Whole legacy files built in code: the walk finds the model table, numbers the
// stream from the right base and the full parse fills the decoded model; damaged
// tables end in the walk's errors.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "decode/legacy/walk.hpp"
#include "fixtures.hpp"
#include "kit/legacy_stream.hpp"

namespace {

using namespace vornet_skp;
using namespace skp_test;
using kit::LegacyStream;

// Three vertices, three edges and a face on them; returns the member count.
std::uint32_t triangle(LegacyStream& s, std::uint16_t material = 51) {
  const auto a = s.vertex(0, 0, 0);
  const auto b = s.vertex(10, 0, 0);
  const auto c = s.vertex(0, 10, 0);
  const auto e1 = s.edge(a, b);
  const auto e2 = s.edge(b, c);
  const auto e3 = s.edge(c, a);
  s.face({e1, e2, e3}, material);
  return 7;
}

TEST(LegacyParse, TriangleModelAcrossVersions) {
  for (const std::int32_t version : {6, 13, 15, 17, 20}) {
    const auto stream = kit::model_stream(version, [](LegacyStream& s) { return triangle(s); });
    const auto file = kit::legacy_file(fmt::format("{}.0.1", version), stream.bytes());
    const auto model = decode_bytes(file);
    ASSERT_TRUE(model) << version << ": " << model.error().message;
    const auto& g = model->root.geometry;
    EXPECT_EQ(model->version, fmt::format("{{{}.0.1}}", version));
    ASSERT_EQ(g.faces.size(), 1u) << version;
    EXPECT_EQ(g.edges.size(), 3u);
    EXPECT_EQ(g.vertices.size(), 3u);
    const auto& face = g.faces.begin()->second;
    ASSERT_EQ(face.loops.size(), 1u);
    EXPECT_EQ(face.loops[0].size(), 3u);
    EXPECT_EQ(face.front_material, 51);
    EXPECT_EQ(face.normal, (decoded::Vector{0, 0, 1}));
    EXPECT_EQ(model->material_ids.at(51), "Red");
    EXPECT_EQ(model->materials.at("Red")->color[0], 200);
    EXPECT_EQ(model->layer_names, std::vector<std::string>{"Layer0"});
    EXPECT_EQ(model->layer_colors.at("Layer0"), (decoded::Rgb{1, 2, 3}));
    EXPECT_TRUE(model->pages.empty());
    EXPECT_TRUE(model->notes.empty());
  }
}

TEST(LegacyParse, MaterialCountBootstrapsTheBase) {
  // With three materials the class reference of the second one names the
  // stream number of the material class: the base.
  const auto stream = kit::model_stream(15, [](LegacyStream& s) { return triangle(s, 6); }, 5, 3);
  EXPECT_EQ(stream.bytes().size() > 0, true);
  const auto file = kit::legacy_file("15.0.0", stream.bytes());
  const auto model = decode_bytes(file);
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->materials.size(), 3u);
  EXPECT_EQ(model->root.geometry.faces.size(), 1u);
  EXPECT_EQ(model->material_ids.at(6), "Red");
}

TEST(LegacyParse, ProbeCandidatesFromLayerSlots) {
  using decode::legacy::archive::walk::probe_layer_anchor_bases;
  EXPECT_EQ(probe_layer_anchor_bases({0x100002, 0x100003}, 40), (std::vector<std::uint64_t>{38, 37}));
  EXPECT_TRUE(probe_layer_anchor_bases({0x100002}, 1).empty());
}

TEST(LegacyParse, LayerZeroIsAppendedAfterOtherLayers) {
  LegacyStream s(15, 50);
  s.u32(1);
  s.material("Red", 200, 10, 10);
  s.u32(0).u32(1);
  const auto walls = s.layer("Walls", 9, 8, 7, true);
  s.back_ref(walls).u32(0).u32(0);
  const auto model = decode_bytes(kit::legacy_file("15.0.0", s.bytes()));
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->layer_names, (std::vector<std::string>{"Walls", "Layer0"}));
  EXPECT_TRUE(model->layer_hidden.at("Walls"));
  EXPECT_EQ(model->layer_ids.at(walls), "Walls");
  EXPECT_FALSE(model->layer_ids.contains(1));
}

TEST(LegacyParse, FailuresNameTheirStage) {
  const auto good = kit::model_stream(15, [](LegacyStream& s) { return triangle(s); }).bytes();
  struct Case {
    const char* name;
    std::string version;
    std::vector<unsigned char> body;
    const char* message;
    SkpErrorKind kind;
  };
  auto no_table = std::vector<unsigned char>(200, 0x11);
  auto many_materials = good;
  many_materials[0] = 0xA1;  // 100,001 materials
  many_materials[1] = 0x86;
  many_materials[2] = 0x01;
  const Case cases[] = {
      {"huge major", "3000000000.0", good, "SketchUp 3000000000.0: Legacy major version out of range | stage=header",
       SkpErrorKind::Unsupported},
      // The walk names the table it looked for and where it stopped looking:
      // the end of the file, or the count it could not believe.
      {"no table", "15.0.0", no_table,
       "SketchUp 15.0.0: legacy .skp parse failed | stage=legacy_walk | tag=CLayer | offset=0x10c",
       SkpErrorKind::Malformed},
      {"materials", "15.0.0", many_materials,
       "SketchUp 15.0.0: legacy .skp parse failed | stage=legacy_walk | tag=CMaterial | offset=0x44",
       SkpErrorKind::Malformed},
  };
  for (const auto& c : cases) {
    const auto model = decode_bytes(kit::legacy_file(c.version, c.body));
    ASSERT_FALSE(model) << c.name;
    EXPECT_EQ(model.error().message, c.message) << c.name;
    EXPECT_EQ(model.error().kind, c.kind) << c.name;
  }
  // A version from 27 on that fails is reported as unsupported, as VFF files are.
  const auto future = decode_bytes(kit::legacy_file("27.0.0", no_table));
  ASSERT_FALSE(future);
  EXPECT_EQ(future.error().kind, SkpErrorKind::Unsupported);
  // A stream of tiny objects (curves of nine bytes) that would take more than
  // sixteen times the file as records ends in a resource limit, even inside the
  // root list, where damaged members only cut the list short.
  const auto curves = kit::model_stream(15, [](LegacyStream& s) {
    for (int i = 0; i < 100'000; ++i) {
      s.begin("CCurve");
      s.preamble().u8(0).u32(0);
    }
    return 100'000;
  });
  const auto starved = decode_bytes(kit::legacy_file("15.0.0", curves.bytes()), 1 << 20);
  ASSERT_FALSE(starved);
  EXPECT_EQ(starved.error().kind, SkpErrorKind::ResourceLimit);
  EXPECT_EQ(starved.error().message, "SketchUp 15.0.0: legacy .skp parse failed | stage=legacy_walk");
  // Cancellation inside the walk is a cancellation, not a damaged file.
  const auto cancelled = decode_bytes(kit::legacy_file("15.0.0", good), 1 << 20, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, SkpErrorKind::Cancelled);
}

TEST(LegacyParse, RoutingFollowsTheContentNotTheVersion) {
  // A version-22 header over a legacy stream is read as legacy.
  const auto stream = kit::model_stream(20, [](LegacyStream& s) { return triangle(s); });
  const auto model = decode_bytes(kit::legacy_file("22.0.0", stream.bytes()));
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->root.geometry.faces.size(), 1u);
}

// Files from 2020 on may put filler ending in an empty string where a count is
// expected: the walk steps over it to the root count, or to an empty root.
TEST(LegacyParse, FillerBeforeTheRootCount) {
  auto table = [](LegacyStream& s) {
    s.u32(1);
    s.material("Red", 200, 10, 10);
    s.u32(0).u8(0).u32(1);
    s.back_ref(s.layer("Layer0"));
  };
  LegacyStream counted(20, 50);
  table(counted);
  counted.text("").u8(0).u32(7);
  triangle(counted);
  const auto model = decode_bytes(kit::legacy_file("20.0.1", counted.bytes()));
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->root.geometry.faces.size(), 1u);
  EXPECT_TRUE(model->definitions.empty());

  LegacyStream empty(20, 50);
  table(empty);
  empty.text("").zeros(17).zeros(8);
  const auto bare = decode_bytes(kit::legacy_file("20.0.1", empty.bytes()));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_TRUE(bare->root.geometry.faces.empty());

  LegacyStream neither(20, 50);
  table(neither);
  neither.text("").u8(1).zeros(30);
  const auto refused = decode_bytes(kit::legacy_file("20.0.1", neither.bytes()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(
      "SketchUp 20.0.1: legacy .skp parse failed | stage=legacy_walk | tag=CComponentDefinition | offset=0x"))
      << refused.error().message;
}

// The record between the active layer and the definition count (the layer
// folders: three bytes, an empty name, then its fields) grew by one byte in
// SketchUp 2021. Each layout opens under its own version with all it holds;
// read with the other version's layout the count is missed and the triangle
// is lost (the file is refused, or its root list ends early with a note).
TEST(LegacyParse, LayerFolderRecordLengthFollowsTheVersion) {
  auto file = [](std::int32_t version, std::size_t lead, bool faces) {
    LegacyStream s(version, 50);
    s.u32(1);
    s.material("Red", 200, 10, 10);
    s.u32(0).u8(0).u32(1);
    s.back_ref(s.layer("Layer0"));
    s.zeros(3).text("").zeros(lead + 8);
    if (faces) {
      s.u32(0).u32(7);  // no definitions, seven root entities
      triangle(s);
    } else {
      s.zeros(8 + 8);  // no definitions, no root entities, then the rest of the table
    }
    return s.bytes();
  };
  struct Case {
    const char* header;
    std::int32_t version;
    std::size_t lead;
    bool faces;
    bool own_layout;
  };
  const Case cases[] = {
      {"20.2.160", 20, 1, true, true},  {"21.0.0", 21, 2, true, true},   {"20.2.160", 20, 1, false, true},
      {"21.0.0", 21, 2, false, true},   {"20.2.160", 20, 2, true, false}, {"21.0.0", 21, 1, true, false},
  };
  for (const auto& c : cases) {
    const auto label = fmt::format("{} with a {}-byte lead{}", c.header, c.lead, c.faces ? "" : ", empty");
    const auto model = decode_bytes(kit::legacy_file(c.header, file(c.version, c.lead, c.faces)));
    if (!c.own_layout) {
      if (!model) {
        EXPECT_TRUE(model.error().message.starts_with(fmt::format(
            "SketchUp {}: legacy .skp parse failed | stage=legacy_walk | tag=CComponentDefinition | offset=0x",
            c.header)))
            << label << ": " << model.error().message;
      } else {
        EXPECT_TRUE(model->root.geometry.faces.empty()) << label;
        EXPECT_FALSE(model->notes.empty()) << label;
      }
      continue;
    }
    ASSERT_TRUE(model) << label << ": " << model.error().message;
    EXPECT_EQ(model->root.geometry.faces.size(), c.faces ? 1u : 0u) << label;
    EXPECT_EQ(model->root.geometry.edges.size(), c.faces ? 3u : 0u) << label;
    EXPECT_TRUE(model->definitions.empty()) << label;
    EXPECT_TRUE(model->notes.empty()) << label;
  }
}

// How a definition's thumbnail holds its picture: no bitmap, or a bitmap record
// (its format word, byte length and bytes) of a PNG or of a JPEG, which is
// followed by the quality it was encoded with.
enum class Thumbnail { None, Png, Jpeg };

// A model whose `count` component definitions each hold a triangle and are
// placed once at the root. From version 20 the model and each definition close
// their layer list with the layer-folder record, `lead` bytes on from its empty
// name to its fields; earlier versions count the definitions and entities at
// once.
std::vector<unsigned char> placed_definition(std::int32_t version, std::size_t lead,
                                             Thumbnail thumbnail = Thumbnail::None, std::uint32_t count = 1) {
  const bool folders = version >= 20;
  LegacyStream s(version, 50);
  s.u32(1);
  s.material("Red", 200, 10, 10);
  s.u32(0);
  if (version > 16) s.u8(0);
  s.u32(1);
  const auto layer0 = s.layer("Layer0");
  auto folder = [&](std::size_t fields) { s.back_ref(layer0).zeros(3).text("").zeros(lead + fields); };
  if (folders) {
    folder(8);
  } else {
    s.back_ref(layer0);
  }
  s.u32(count);
  std::vector<std::uint32_t> definitions;
  for (std::uint32_t d = 0; d < count; ++d) {
    definitions.push_back(s.begin("CComponentDefinition"));
    s.preamble().zeros(version > 16 ? 22 : 20).u32(0);  // no layers of its own
    if (folders) {
      folder(12);
    } else {
      s.u16(0).u32(0);
    }
    s.u32(7);
    triangle(s);
    s.u32(0);  // no relationships
    s.u16(0).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, static_cast<unsigned char>(16 + d)});
    s.text("Sash").text("").text("").u32(0);
    s.begin("CThumbnail");
    s.preamble();
    s.begin("CCamera", 5);
    s.zeros(137 + 2).text("").zeros(33);
    if (thumbnail == Thumbnail::None) {
      s.null_ref();
    } else {
      const bool jpeg = thumbnail == Thumbnail::Jpeg;
      const LegacyStream::Bytes picture = jpeg ? LegacyStream::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0xFF, 0xD9}
                                               : LegacyStream::Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      s.begin("CDib");
      s.u32(jpeg ? 1 : 4).u32(static_cast<std::uint32_t>(picture.size())).raw(picture);
      if (jpeg) s.u32(70);
    }
  }
  s.u32(count);  // the root entities: one placement of each definition
  for (const auto definition : definitions) {
    s.begin("CComponentInstance");
    s.preamble().drawing().back_ref(definition);
    s.reals({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}).text("");
    if (version > 13) s.zeros(16);
  }
  return s.bytes();
}

TEST(LegacyParse, DefinitionsCloseTheirLayersWithTheRecordOfTheirVersion) {
  for (const auto& [header, version, lead] : {std::tuple{"20.2.160", 20, 1u}, std::tuple{"21.0.0", 21, 2u}}) {
    const auto model = decode_bytes(kit::legacy_file(header, placed_definition(version, lead)));
    ASSERT_TRUE(model) << header << ": " << model.error().message;
    ASSERT_EQ(model->definitions.size(), 1u) << header;
    const auto& definition = model->definitions.begin()->second;
    EXPECT_EQ(definition.name, "Sash") << header;
    EXPECT_EQ(definition.geometry.faces.size(), 1u) << header;
    EXPECT_EQ(definition.geometry.edges.size(), 3u) << header;
    ASSERT_EQ(model->root.geometry.instances.size(), 1u) << header;
    EXPECT_EQ(model->root.geometry.instances[0].definition, model->definitions.begin()->first) << header;
    EXPECT_TRUE(model->notes.empty()) << header;
  }
  // The 2020 record read as SketchUp 2021's misses the definition count; the
  // failure names the list the walk was reading.
  const auto misread = decode_bytes(kit::legacy_file("21.0.0", placed_definition(21, 1)));
  ASSERT_FALSE(misread);
  EXPECT_TRUE(misread.error().message.starts_with(
      "SketchUp 21.0.0: legacy .skp parse failed | stage=legacy_walk | tag=CComponentDefinition | offset=0x"))
      << misread.error().message;
}

// SketchUp stores a JPEG thumbnail with its encoding quality after the bytes
// (SketchUp 8 and 2020 files with dynamic components do so); a reader that does
// not know it takes the quality for the next definition and loses the rest.
TEST(LegacyParse, DefinitionThumbnailsOfEitherKindLeaveTheStreamInStep) {
  for (const auto& [header, version] : {std::pair{"8.0.14346", 8}, std::pair{"20.1.229", 20}}) {
    for (const auto thumbnail : {Thumbnail::None, Thumbnail::Png, Thumbnail::Jpeg}) {
      const auto label = fmt::format("{} thumbnail {}", header, static_cast<int>(thumbnail));
      const auto model = decode_bytes(kit::legacy_file(header, placed_definition(version, 1, thumbnail, 2)));
      ASSERT_TRUE(model) << label << ": " << model.error().message;
      ASSERT_EQ(model->definitions.size(), 2u) << label;
      for (const auto& [id, definition] : model->definitions) EXPECT_EQ(definition.geometry.faces.size(), 1u) << label;
      ASSERT_EQ(model->root.geometry.instances.size(), 2u) << label;
      EXPECT_TRUE(model->notes.empty()) << label << ": " << model->notes.front();
    }
  }
}

// A record whose body the walk cannot read is named with the byte where the
// read stopped: here a definition whose thumbnail is not where it belongs.
TEST(LegacyParse, AWalkFailureNamesTheRecordAndTheByte) {
  auto body = placed_definition(20, 1);
  const LegacyStream::Bytes sash{0xFF, 0xFE, 0xFF, 4, 'S', 0, 'a', 0, 's', 0, 'h', 0};
  const auto named = std::search(body.begin(), body.end(), sash.begin(), sash.end());
  ASSERT_NE(named, body.end());
  // The thumbnail search starts after the name, two empty texts and a count.
  const auto searched_from = static_cast<std::size_t>(named - body.begin()) + sash.size() + 4 + 4 + 4;
  body.insert(body.begin() + static_cast<std::ptrdiff_t>(searched_from), 100, 0x5A);
  const auto file = kit::legacy_file("20.1.229", body);
  const auto model = decode_bytes(file);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message,
            fmt::format("SketchUp 20.1.229: legacy .skp parse failed | stage=legacy_walk | tag=CComponentDefinition | "
                        "offset=0x{:x}",
                        file.size() - body.size() + searched_from))
      << model.error().message;
}

TEST(LegacyParse, SpeculativeRootListKeepsWhatDecoded) {
  // The fourth member is cut off: three members survive with a note naming it.
  auto stream = kit::model_stream(15, [](LegacyStream& s) {
    s.vertex(0, 0, 0);
    s.vertex(1, 0, 0);
    s.vertex(2, 0, 0);
    s.u16(0xFFFF).u16(1).u16(5).raw({'C', 'E', 'd', 'g', 'e'});
    return 5;
  });
  const auto model = decode_bytes(kit::legacy_file("15.0.0", stream.bytes()));
  ASSERT_TRUE(model) << model.error().message;
  ASSERT_EQ(model->notes.size(), 1u);
  EXPECT_TRUE(model->notes[0].starts_with("SketchUp legacy entity list ended early at byte ")) << model->notes[0];
}

}  // namespace
