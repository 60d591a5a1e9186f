// Whole VFF files built in code, decoded end to end: side files, record walk,
// resolved images, defaults, and how failures reach the caller.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode/vff_archive.hpp"
#include "fixtures.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-skp/thumbnail.hpp"

namespace {

using namespace vornet_skp;
using namespace skp_test;

ByteVec xml(std::string_view text) { return ByteVec(text.begin(), text.end()); }

ByteVec simple_model() {
  RecordBuilder face;
  face.raw(id_record(20).bytes()).reals(3501, {0, 0, 1});
  RecordBuilder entities;
  entities.node(2500, RecordBuilder().raw(id_record(1).bytes()).reals(2501, {0, 0, 0})).node(3500, face);
  RecordBuilder model;
  model.node(502, entities);
  return model.bytes();
}

TEST(FullParse, DefaultsWithoutSideFiles) {
  auto model = decode_bytes(vff_with(simple_model()));
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->version, "{24.0.594}");
  EXPECT_EQ(model->layer_names, (std::vector<std::string>{"Layer0"}));
  EXPECT_EQ(model->layer_colors.at("Layer0"), (decoded::Rgb{0x88, 0x88, 0x88}));
  EXPECT_FALSE(model->layer_hidden.at("Layer0"));
  EXPECT_EQ(model->layer_ids.at(1), "Layer0");
  EXPECT_EQ(model->root.geometry.faces.size(), 1u);
  EXPECT_EQ(model->root.geometry.vertices.size(), 1u);
  EXPECT_TRUE(model->materials.empty());
  EXPECT_TRUE(model->pages.empty());
  EXPECT_FALSE(model->camera);
}

TEST(FullParse, MaterialsLayersAndTextures) {
  kit::ZipWriter zip;
  zip.add("materials/A/material.xml", xml(R"(<material name="Layer_Walls" colorRed="1" colorGreen="2" colorBlue="3"/>)"));
  zip.add("materials/B/material.xml", xml(R"(<material name="Layer_Walls" colorRed="257" colorGreen="5" colorBlue="6"/>)"));
  zip.add("materials/Wood/material.xml", xml(R"(<material name="Wood"><texture textureFilename=""/></material>)"));
  zip.add("materials/Wood/grain.jpg", kit::bytes_of("JPEGDATA"));
  zip.add("materials/Far/material.xml",
          xml(R"(<material name="Far"><texture textureFilename="gone.png"/><image path="../shared/far.png"/></material>)"));
  zip.add("shared/far.png", kit::bytes_of("PNGDATA"));
  zip.add("materials/Broken/material.xml", xml("<material"));
  // Directory order decides between images beside the XML, not name order.
  zip.add("materials/Stone/sub/z.png", kit::bytes_of("FIRST"));
  zip.add("materials/Stone/material.xml", xml(R"(<material name="Stone"><texture/></material>)"));
  zip.add("materials/Stone/a.png", kit::bytes_of("SECOND"));
  auto model = decode_bytes(vff_with(simple_model(), zip));
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->layer_names, (std::vector<std::string>{"Walls", "Layer0"}));
  EXPECT_EQ(model->layer_colors.at("Walls"), (decoded::Rgb{1, 5, 6}));
  const auto& wood = model->materials_by_folder.at("Wood");
  ASSERT_TRUE(wood->texture && wood->texture->image);
  EXPECT_EQ(*wood->texture->image, kit::bytes_of("JPEGDATA"));
  EXPECT_EQ(wood->texture->file_name, "grain.jpg");
  EXPECT_EQ(model->materials.at("Wood"), wood);
  const auto& far = model->materials.at("Far");
  ASSERT_TRUE(far->texture->image);
  EXPECT_EQ(*far->texture->image, kit::bytes_of("PNGDATA"));
  EXPECT_EQ(far->texture->file_name, "gone.png");
  const auto& stone = model->materials.at("Stone");
  EXPECT_EQ(stone->texture->image, kit::bytes_of("FIRST"));
  EXPECT_EQ(stone->texture->file_name, "z.png");
  EXPECT_EQ(model->materials.size(), 4u);
}

// A crafted container: many material files in one folder, each asking for the
// folder's first image in directory order.
TEST(FullParse, CrowdedMaterialFolderResolvesEachTextureDirectly) {
  constexpr int kMaterials = 1'000;
  kit::ZipWriter zip;
  const ByteVec material = xml(R"(<material name="Tile"><texture/></material>)");
  for (int i = 0; i < kMaterials; ++i) zip.add(fmt::format("materials/m/{:05}material.xml", i), material);
  zip.add("materials/m/zz.png", kit::bytes_of("TILE"));
  zip.add("materials/m/aa.png", kit::bytes_of("LATER"));
  auto model = decode_bytes(vff_with(simple_model(), zip));
  ASSERT_TRUE(model) << model.error().message;
  ASSERT_EQ(model->materials.size(), 1u);
  const auto& tile = model->materials.at("Tile");
  ASSERT_TRUE(tile->texture && tile->texture->image);
  EXPECT_EQ(*tile->texture->image, kit::bytes_of("TILE"));
  EXPECT_EQ(tile->texture->file_name, "zz.png");
}

// The lookup behind it: a folder of 15,000 names and one lookup per name.
// Walking the folder for each lookup grew with the square of the names (a
// crafted 4.5 MB file took 20 s); a range query over the sorted names does not.
TEST(FullParse, FirstImageOfAFolderIsOneRangeQuery) {
  constexpr int kNames = 15'000;
  kit::ZipWriter zip;
  for (int i = 0; i < kNames; ++i) zip.add(fmt::format("materials/m/{:05}material.xml", i), {});
  zip.add("materials/m/zz.png", kit::bytes_of("A"));
  zip.add("materials/m/sub/aa.png", kit::bytes_of("B"));
  zip.add("materials/n/aa.png", kit::bytes_of("C"));
  const ByteVec file = kit::vff_file("24.0.594", zip.finish());
  auto header = header::Header::parse(view(file));
  ASSERT_TRUE(header);
  auto archive = vff_archive::VffArchive::open(*header);
  ASSERT_TRUE(archive);
  std::size_t found = 0;
  for (int i = 0; i < kNames; ++i) {
    const std::string* image = archive->first_image_with_prefix("materials/m/");
    found += image != nullptr && *image == "materials/m/zz.png";
  }
  EXPECT_EQ(found, std::size_t{kNames});
  EXPECT_EQ(*archive->first_image_with_prefix("materials/m/sub/"), "materials/m/sub/aa.png");
  EXPECT_EQ(*archive->first_image_with_prefix("materials/n/"), "materials/n/aa.png");
  EXPECT_EQ(archive->first_image_with_prefix("materials/o/"), nullptr);
  EXPECT_EQ(archive->first_image_with_prefix("materials/m/0"), nullptr);
}

RecordBuilder current_style(std::string_view chosen_name, bool flag) {
  RecordBuilder identity;
  identity.text(1502, chosen_name);
  RecordBuilder listed_item;
  listed_item.text(27503, chosen_name).node(1500, identity);
  RecordBuilder named_item;
  named_item.text(27503, "Default");
  RecordBuilder style;
  style.uint(27004, flag ? 1 : 0, 1)
      .node(27003, RecordBuilder().node(27500, named_item))
      .node(27001, RecordBuilder().node(27500, listed_item))
      .text(27002, chosen_name);
  RecordBuilder out;
  out.node(27000, style);
  return out;
}

TEST(FullParse, StylesWatermarksAndCurrentStyle) {
  kit::ZipWriter zip;
  zip.add("styles/Default/style.xml", xml(R"(<style name="Default"><item id="5001"><variant>
      <screenimage name="wm"><image path="./wm.png"/></screenimage></variant></item></style>)"));
  zip.add("styles/Default/wm.png", kit::bytes_of("WM"));
  zip.add("styles/Other/style.xml", xml(R"(<style name="Other"/>)"));
  RecordBuilder records;
  records.raw(ByteVec(simple_model()))
      .node(518, current_style("Other", false))
      .node(518, current_style("Default", true));
  auto model = decode_bytes(vff_with(records.bytes(), zip));
  ASSERT_TRUE(model) << model.error().message;
  ASSERT_EQ(model->styles.size(), 2u);
  const auto& def = model->styles[0];
  EXPECT_EQ(def.stem, "Default");
  EXPECT_TRUE(def.active);
  EXPECT_TRUE(def.active_flag);
  EXPECT_TRUE(def.in_use);
  ASSERT_EQ(def.watermarks.size(), 1u);
  EXPECT_EQ(def.watermarks[0].image, kit::bytes_of("WM"));
  EXPECT_FALSE(model->styles[1].active);
  EXPECT_FALSE(model->styles[1].in_use);
}

ByteVec page_list_record() {
  RecordBuilder page;
  page.node(28500, RecordBuilder().text(28501, "Scene 1")).uint(29018, 7, 1).leaf(29019, {});
  RecordBuilder group;
  group.node(28001, RecordBuilder().node(29000, page));
  RecordBuilder list;
  list.node(28000, group);
  RecordBuilder out;
  out.node(519, list);
  return out.bytes();
}

ByteVec environments_record() {
  auto env = [](std::uint64_t id, std::string_view name) {
    RecordBuilder e;
    e.node(1500, RecordBuilder().uint(1502, id, 1)).text(31501, name);
    return e;
  };
  RecordBuilder list;
  list.node(31500, env(7, "Used")).node(31500, env(8, "Unused"));
  RecordBuilder holder;
  holder.node(31001, list);
  RecordBuilder out;
  out.node(528, RecordBuilder().node(31000, holder));
  return out.bytes();
}

TEST(FullParse, PagesCameraShadowEnvironmentsAndUnits) {
  RecordBuilder cam;
  cam.reals(13501, {1, 2, 3}).reals(13502, {0, 0, 0});
  RecordBuilder camera_record;
  camera_record.node(13500, cam);
  RecordBuilder shadow;
  shadow.node(26000, RecordBuilder().uint(26001, 951'782'400, 4));
  RecordBuilder records;
  records.raw(simple_model())
      .node(506, camera_record)
      .node(516, shadow)
      .raw(environments_record())
      .node(503, RecordBuilder().raw(page_list_record()));  // found below another record
  kit::ZipWriter zip;
  zip.add("environments/Used/environment.xml", xml(R"(<environment ibl_filename="sky.hdr"/>)"));
  zip.add("environments/Used/sky.hdr", kit::bytes_of("HDR"));
  zip.add("environments/Unused/environment.xml", xml(R"(<environment ibl_filename="sky.hdr"/>)"));
  zip.add("environments/Unused/sky.hdr", kit::bytes_of("HDR2"));
  zip.add("meta/meta.dat", RecordBuilder().node(100, RecordBuilder().text(109, "Feet")).bytes());
  auto model = decode_bytes(vff_with(records.bytes(), zip));
  ASSERT_TRUE(model) << model.error().message;
  ASSERT_TRUE(model->camera);
  EXPECT_EQ(model->camera->up, (decoded::Vector{0, 0, 1}));
  EXPECT_EQ(model->shadow_time, decoded::LocalDateTime::valid(2000, 2, 29, 0, 0, 0));
  ASSERT_EQ(model->pages.size(), 1u);
  EXPECT_EQ(model->pages[0].name, "Scene 1");
  ASSERT_EQ(model->environments.list.size(), 2u);
  EXPECT_TRUE(model->environments.list[0].image);
  EXPECT_EQ(model->environments.list[0].image_path, "environments/Used/sky.hdr");
  EXPECT_FALSE(model->environments.list[1].image);
  EXPECT_TRUE(model->environments.list[1].image_path);
  EXPECT_EQ(model->units, "Feet");
}

TEST(FullParse, DimensionsResolveAgainstScannedVertices) {
  // A dimension from the vertex with id 1 (hex key 01000000) to a free point.
  RecordBuilder refs;
  refs.uint(21501, 1, 4);
  RecordBuilder on_vertex;
  on_vertex.node(21000, RecordBuilder().uint(21001, 0, 4).node(21003, RecordBuilder().node(21500, refs)));
  RecordBuilder free_point;
  free_point.node(21000, RecordBuilder().uint(21001, 1, 4).reals(21002, {9, 9, 9}));
  RecordBuilder body;
  body.node(23501, on_vertex).node(23502, free_point).reals(23506, {1});
  RecordBuilder records;
  records.raw(simple_model()).leaf(503, RecordBuilder().node(23500, body).bytes());
  auto model = decode_bytes(vff_with(records.bytes()));
  ASSERT_TRUE(model) << model.error().message;
  ASSERT_EQ(model->dimensions.size(), 1u);
  EXPECT_EQ(model->dimensions[0].start, (decoded::Point{0, 0, 0}));
  EXPECT_EQ(model->dimensions[0].end, (decoded::Point{9, 9, 9}));
  EXPECT_EQ(model->dimensions[0].offset_distance, 1.0);
  EXPECT_TRUE(model->notes.empty());
}

TEST(FullParse, FailuresCarryStageRecordAndKind) {
  RecordBuilder damaged_inner;
  damaged_inner.lying(2000, 50, ByteVec(3, 0));
  RecordBuilder three;
  three.raw(simple_model()).leaf(502, damaged_inner.bytes()).text(1, "third");
  auto damaged = decode_bytes(vff_with(three.bytes()));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, SkpErrorKind::Malformed);
  EXPECT_EQ(damaged.error().message,
            fmt::format("SketchUp 24.0.594: Failed while processing record: VFF record payload exceeds its container"
                        " | stage=tlv_walk | record=1/3 | tag=F601 | offset=0x{:x}",
                        simple_model().size()));
  auto future = decode_bytes(vff_with(three.bytes(), {}, "27.0.1"));
  ASSERT_FALSE(future);
  EXPECT_EQ(future.error().kind, SkpErrorKind::Unsupported);

  kit::ZipWriter no_model;
  no_model.add("other.dat", kit::bytes_of("x"));
  auto missing = decode_bytes(kit::vff_file("24.0.594", no_model.finish()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "SketchUp 24.0.594: model.dat not found in ZIP container | stage=zip_extract");
  EXPECT_EQ(missing.error().kind, SkpErrorKind::Malformed);

  auto over_budget = decode_bytes(vff_with(simple_model()), 10);
  ASSERT_FALSE(over_budget);
  EXPECT_EQ(over_budget.error().kind, SkpErrorKind::ResourceLimit);
  EXPECT_NE(over_budget.error().message.find("ZIP entry 'model.dat': ZIP extraction exceeds the output budget"),
            std::string::npos);

  auto cancelled = decode_bytes(vff_with(simple_model()), 1 << 20, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, SkpErrorKind::Cancelled);

  RecordBuilder split_fails;
  split_fails.raw(simple_model()).raw({1, 2, 3});
  auto split = decode_bytes(vff_with(split_fails.bytes()));
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().message,
            "SketchUp 24.0.594: Invalid VFF model records: truncated VFF record header | stage=tlv_walk");

  // Without the container marker the content is read as the legacy stream,
  // whatever the version says.
  auto no_container = decode_bytes(kit::skp_header("24.0.594"));
  ASSERT_FALSE(no_container);
  EXPECT_EQ(no_container.error().message,
            "SketchUp 24.0.594: legacy .skp parse failed | stage=legacy_walk | tag=CLayer | offset=0x38");
}

TEST(FullParse, LegacyFilesWithoutAModelTableFailInTheWalk) {
  ByteVec legacy = kit::skp_header("20.2.160");
  legacy.resize(legacy.size() + 100, 0x11);
  auto header = header::Header::parse(view(legacy));
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->vff);
  auto decoded = decode::decode(*header, 1 << 20, {});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind, SkpErrorKind::Malformed);
  EXPECT_EQ(decoded.error().message,
            "SketchUp 20.2.160: legacy .skp parse failed | stage=legacy_walk | tag=CLayer | offset=0x9c");

  ByteVec huge = kit::skp_header("3000000000.1");
  auto huge_header = header::Header::parse(view(huge));
  ASSERT_TRUE(huge_header);
  huge_header->vff = false;  // a legacy file whose major version does not fit 31 bits
  auto out_of_range = decode::decode(*huge_header, 1 << 20, {});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message, "SketchUp 3000000000.1: Legacy major version out of range | stage=header");
}

thumbnail::Thumbnail expect_thumbnail(const ByteVec& file, const SkpLimits& limits = SkpLimits::preview()) {
  source::BytesSource source{file};
  auto result = thumbnail::thumbnail(source, limits, {});
  EXPECT_TRUE(result && *result) << (result ? "none" : result.error().message);
  return result && *result ? **result : thumbnail::Thumbnail{};
}

SkpError expect_thumbnail_error(const ByteVec& file, const SkpLimits& limits = SkpLimits::preview()) {
  source::BytesSource source{file};
  auto result = thumbnail::thumbnail(source, limits, {});
  EXPECT_FALSE(result);
  return result ? SkpError{} : result.error();
}

TEST(Thumbnail, FoundByContentAndName) {
  const ByteVec png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2};
  const ByteVec jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0};
  kit::ZipWriter preview_only;
  preview_only.add("meta/preview_thumbnail.png", png);
  EXPECT_FALSE(expect_thumbnail(vff_with({}, preview_only)).jpeg);

  kit::ZipWriter jpeg_named_png;
  jpeg_named_png.add("META/MODEL_THUMBNAIL.PNG", jpeg);
  EXPECT_TRUE(expect_thumbnail(vff_with({}, jpeg_named_png)).jpeg);

  kit::ZipWriter damaged;
  damaged.add("meta/model_thumbnail.png", png).crc = 1;
  damaged.add("meta/preview_thumbnail.png", png);
  auto crc = expect_thumbnail_error(vff_with({}, damaged));
  EXPECT_EQ(crc.kind, SkpErrorKind::Malformed);
  EXPECT_EQ(crc.message, "SketchUp thumbnail: CRC-32 check failed");

  kit::ZipWriter tiny;
  tiny.add("meta/model_thumbnail.png", {0x89, 0x50});
  EXPECT_EQ(expect_thumbnail_error(vff_with({}, tiny)).message, "SketchUp thumbnail: thumbnail is neither PNG nor JPEG");

  kit::ZipWriter big;
  ByteVec large = png;
  large.resize(5000, 7);
  big.add_deflated("meta/model_thumbnail.png", large);
  SkpLimits small = SkpLimits::preview();
  small.thumbnail_bytes = 4096;
  auto over = expect_thumbnail_error(vff_with({}, big), small);
  EXPECT_EQ(over.kind, SkpErrorKind::ResourceLimit);
  EXPECT_EQ(over.message, "ZIP extraction exceeds the output budget");

  source::BytesSource none_source{vff_with({})};
  auto none = thumbnail::thumbnail(none_source, SkpLimits::preview(), {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  source::BytesSource legacy{kit::skp_header("8.0.1")};
  auto legacy_result = thumbnail::thumbnail(legacy, SkpLimits::preview(), {});
  ASSERT_TRUE(legacy_result);
  EXPECT_FALSE(*legacy_result);
}

}  // namespace

namespace {

// The deepest nesting the limits allow, decoded on a thread given the stack the
// reader thread gets: records 64 levels down, a value inside 62 nested arrays.
TEST(FullParse, DeepestNestingFitsTheReaderStack) {
  RecordBuilder value;
  value.uint(14503, 9, 4);
  for (int i = 0; i < 62; ++i) {
    RecordBuilder element;
    element.node(14500, value);
    RecordBuilder array;
    array.node(14510, element);
    value = array;
  }
  RecordBuilder entry;
  entry.text(14006, "k").node(14500, value);
  RecordBuilder dictionaries;
  dictionaries.text(14004, "deep").node(14005, entry);
  RecordBuilder chain;
  chain.node(1500, dictionaries);
  RecordBuilder model_dictionaries;  // the model's own: 502 > 5000 > 2000 > 1500
  model_dictionaries.node(5000, RecordBuilder().node(2000, chain));
  for (int depth = 63; depth >= 1; --depth) {
    RecordBuilder outer;
    outer.node(depth % 2 == 0 ? 2000 : 5001, chain);
    chain = outer;
  }
  RecordBuilder model;
  model.raw(simple_model()).node(502, RecordBuilder().raw(model_dictionaries.bytes()).raw(chain.bytes()));
  const ByteVec file = vff_with(model.bytes());
  auto joined = vornet::spawn_named(
                    "skp-deep", [&file] { return decode_bytes(file); }, vornet::ThreadOptions{kDecodeStackBytes})
                    .join();
  ASSERT_TRUE(joined) << joined.error().message;
  ASSERT_TRUE(*joined) << joined->error().message;
  EXPECT_EQ((*joined)->root.geometry.faces.size(), 1u);
  const auto& attribute = (*joined)->attribute_dictionaries.at("deep").at("k");
  EXPECT_EQ(attribute.text(), "9");  // read through all 62 arrays
}

}  // namespace
