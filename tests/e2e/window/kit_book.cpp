// Writes a small BIMx book built by the test kit, for the window tests to
// open: two sheets with their pixel patterns, with `--library` the library
// linked book whose first sheet publishes links, labels, a schedule row and
// zones, with `--complete` the building whose model carries walls, a slab,
// a glazed window and a plan placed at its storey, or with `--sheets N` N
// small sheets (a browser list longer than the window); `--sited` is the
// complete building with the project's published place (Budapest, north,
// UTC offset and summer time), so its sun can follow a date and time.
//
// With `--rich` the building with everything a published project carries:
// the plan's links (to a drawing of a second sheet, to that whole sheet and
// to the plan itself, which the model shows in 3D), labels, a schedule row
// and a room zone with its stamp, element properties, the project's site and publication
// time and a project preview; `--rich-bxcn` writes the building as a BXCN
// paged archive; `--legacy` a book whose model is a legacy ZRES archive with
// DDS textures; `--zres` a bare legacy ZRES model archive; `--textured` a
// book whose model carries a two-colour texture; `--hostile NAME` one of the
// damaged and hostile books of `hostile` below; `--textured-skp` not a book
// but a SketchUp model with 164 materials, 82 of them textured (OUT.skp);
// `--stray-skp` that model with one more small panel 50 km away;
// `--cropped-pdf` not a book but a PDF page whose fractional crop box lies
// inside a larger media box (OUT.pdf); `--pages N` a PDF of N pages, each
// filled with its own colour (coloured_pages.hpp).
// Usage: window-kit-book [--library | --complete | --sited | --sheets N | --rich | --rich-bxcn
//                         | --legacy | --zres | --textured | --hostile NAME] OUT.bimx
//        window-kit-book --textured-skp | --stray-skp OUT.skp
//        window-kit-book --cropped-pdf OUT.pdf | --pages N OUT.pdf
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "kit/bimx_book.hpp"
#include "kit/bxcn_writer.hpp"
#include "kit/bxpk_writer.hpp"
#include "kit/complete_book.hpp"
#include "kit/drawn_sheet.hpp"
#include "kit/linked_book.hpp"
#include "kit/model_book.hpp"
#include "kit/pdf_builder.hpp"
#include "kit/png_writer.hpp"
#include "kit/qlz_encoder.hpp"
#include "kit/resident_books.hpp"
#include "kit/textured_model_book.hpp"
#include "kit/textured_skp.hpp"
#include "kit/sda.hpp"
#include "kit/zres.hpp"

#include "coloured_pages.hpp"

namespace {

using namespace kit::book;

// The building of the complete book with links, elements, zones, properties
// and the project's site.
Book rich() {
  Book b = complete::book();
  b.project = Project{};
  b.project_preview = true;
  // The sheets are drawn as drawings (the previews with them), finer than
  // the kit's pattern sheets, so their lines and texts read at full screen.
  Sheet& ground = b.sheets.at(0);
  ground.dpis = {200, 100};
  ground.drawn = [](std::uint32_t w, std::uint32_t h) { return kit::drawn::ground_floor_plan(w, h).rgb(); };
  Drawing& plan = ground.drawings.at(0);
  LinkSpot detail;  // the section drawing on the second sheet
  detail.guid = guid(7200);
  detail.box = "2;2;4;3";
  LinkSpot whole;  // the whole second sheet
  whole.type = "Layout";
  whole.subtype = "IES";
  whole.guid = guid(32);
  whole.box = "5;2;7;3";
  LinkSpot self;  // the plan itself, shown in 3D
  self.guid = guid(complete::kPlanSeed);
  self.box = "8;2;10;3";
  plan.links = {detail, whole, self};
  plan.labels = {Label{guid(complete::kWindowSeed), "4;6;5;7", std::nullopt},
                 Label{guid(complete::kWallSeed), "6;6;7;7", std::nullopt}};
  plan.element_links = {{"2;4;4;5", {guid(complete::kWindowSeed), guid(complete::kWallSeed), guid(complete::kWallSeed + 1)}}};
  ZoneSpot room;
  room.id = guid(7300);
  room.name = "Lobby";
  room.number = "001";
  room.category = "Public";
  room.box = "7;4;10;6";
  room.stamp_box = "8;4.5;9.5;5.5";  // the room's stamp, inside its area, as published rooms carry
  room.properties = {{"Area", "40 m2"}, {"Height", "3 m"}};
  plan.zones = {room};

  Sheet detail_sheet{.seed = 32, .number = "A-201", .name = "Section"};
  Drawing section;
  section.id = guid(7200);
  section.name = "Section A";
  section.frame = "0.02;0.02;0.12;0.08";  // 10 x 6 m at 1:100
  section.matrix = {"5,0,0,5", "0,3,0,4", "0,0,-1,3", "0,0,0,1"};
  detail_sheet.drawings = {section};
  detail_sheet.dpis = {200, 100};
  detail_sheet.drawn = [](std::uint32_t w, std::uint32_t h) { return kit::drawn::building_section(w, h).rgb(); };
  b.sheets.push_back(detail_sheet);

  Model& model = b.models.at(0);
  // The home view from the south-west and above, at the building's middle:
  // the whole building in view, its window facing the user.
  model.xml->translate = "x=\"-4\" y=\"-7.5\" z=\"6.5\"";
  model.xml->rotate = "x=\"-0.664\" y=\"-0.348\" z=\"0\"";
  for (Element& e : model.elements) {
    if (e.id == guid(complete::kWindowSeed))
      e.blocks = {{"General", {{"Width", "3", "m"}, {"Height", "1.8", "m"}, {"Fire rating", "EI 30", ""}}},
                  {"Manufacturer", {{"Web", "[Maker](https://example.com/window)", ""}}}};
    else if (e.id == guid(complete::kWallSeed))
      e.blocks = {{"General", {{"Thickness", "0.3", "m"}, {"Material", "Concrete", ""}}}};
  }
  Element zone;
  zone.id = guid(7300);
  zone.name = "Lobby";
  zone.type = "ROOM";
  zone.floornum = "0";
  zone.blocks = {{"Zone", {{"Area", "40", "m2"}}}};
  model.elements.push_back(zone);
  return b;
}

std::vector<std::uint8_t> bare_zres() {
  kit::zres::Model m = kit::resident::zres_model();
  m.eye = std::array<float, 3>{-3, 2, 1};
  m.look_at = {1, 0, 1};
  return kit::zres::package(kit::zres::build(m));
}


// A PNG whose header claims `width` x `height` pixels over one pixel of data.
std::vector<std::uint8_t> claimed_png(std::uint32_t width, std::uint32_t height) {
  kit::PngImage one;
  one.samples = {10, 20, 30};
  auto chunks = kit::png_chunks(one);
  chunks.front().data = kit::png_ihdr(width, height, 8, kit::kRgb, 0);
  return kit::png_file(chunks);
}

std::string deep(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += "<a>";
  for (std::size_t i = 0; i < levels; ++i) out += "</a>";
  return out;
}

constexpr std::string_view kLaughs =
    "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>\n";

// Inserts `text` after the XML declaration of a member.
void after_declaration(std::vector<std::uint8_t>& bytes, std::string_view text) {
  std::string s(bytes.begin(), bytes.end());
  const auto at = s.find("?>");
  s.insert(at == std::string::npos ? 0 : at + 2, text);
  bytes.assign(s.begin(), s.end());
}

std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Damaged and hostile books: the building (and its sheet) with one part
// made hostile. Returns nothing for an unknown name.
std::optional<std::vector<std::uint8_t>> hostile(std::string_view name) {
  Book b = rich();
  auto all = files(b);
  const std::string sheet = guid(complete::kSheetSeed), model = guid(complete::kModelSeed);
  File* package = find(all, sheet + ".bxp");
  if (name == "two-payloads") {
    // The building's model carries both an SDA and a legacy archive.
    b.models.at(0).legacy = true;
    auto both = files(b);
    find(both, model + ".bimx")->bytes = bare_zres();
    return bxpk(both);
  }
  if (name == "pages") {
    // A folder holding a sheet of three pages.
    b.folder = "Plans";
    b.sheets.at(1).pages = 3;
    return bxpk(files(b));
  }
  if (name == "records") {
    // Records at the edges of what a sheet may publish.
    Drawing& plan = b.sheets.at(0).drawings.at(0);
    plan.links.at(0).marker = "true";           // kept, its marker unset
    plan.links.at(1).subtype.reset();           // a Layout link without IES: refused
    plan.links.push_back(plan.links.at(2));     // the same target twice
    plan.links.back().box = "8;4;9;5";
    plan.links.back().extra_attributes = " x:note=\"1\" xmlns:x=\"urn:x\"";
    plan.labels.push_back(Label{"00000000-0000-0000-0000-000000000000", "1;1;2;2", std::nullopt});
    plan.labels.push_back(Label{guid(complete::kWindowSeed), "50;50;60;60", std::nullopt});  // off the frame
    plan.element_links.at(0).elements.push_back(guid(complete::kWindowSeed));                // repeated
    ZoneSpot& room = plan.zones.at(0);
    room.stamp_box = "8;4.5;9;5.5";
    room.name = std::string(300, 'L');
    room.properties.push_back({"Note", std::string(2000, 'v')});
    room.properties.push_back({"   ", "   "});
    ZoneSpot empty;
    empty.name = "Empty";
    empty.box = "";
    plan.zones.push_back(empty);
    return bxpk(files(b));
  }
  if (name == "paths") {
    // Seven containers nested in one another under names of the longest
    // length, the innermost holding 99,000 empty members: a few megabytes of
    // package whose members each carry seven kilobytes of path.
    kit::bxpk::Writer inner;
    for (int i = 0; i < 99'000; ++i) inner.add(fmt::format("{:06}", i), {});
    for (char level = 'A'; level < 'G'; ++level) {
      kit::bxpk::Writer outer;
      outer.add_nested(std::string(1024, level), inner);
      inner = std::move(outer);
    }
    kit::bxpk::Writer top;
    top.add("index.xml", text_bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Metadata "
                                    "bimxFile_FormatVersion=\"1.0\"><HyperDocument/></Metadata>\n"));
    top.add_nested(std::string(1024, 'Z'), inner);
    return top.build();
  }
  if (name == "nested-outside") {
    // The sheet package's tileset claims bytes beyond its container.
    kit::bxpk::Writer inner;
    for (const File& f : package->inner) {
      kit::bxpk::Member m;
      m.name = f.name;
      m.payload = f.bytes;
      if (f.name == "tileset.xml") m.offset = 1u << 30;
      inner.add(std::move(m));
    }
    kit::bxpk::Writer top;
    for (const File& f : all)
      top.add(f.name, f.name == package->name ? inner.build() : f.nested ? bxpk(f.inner) : f.bytes);
    return top.build();
  }
  if (name == "nested-count") {
    // The sheet package claims far more members than its index holds.
    kit::bxpk::Writer inner;
    for (const File& f : package->inner) inner.add(f.name, f.bytes);
    inner.trailer.member_count = 0xFFFFFFF0u;
    kit::bxpk::Writer top;
    for (const File& f : all)
      top.add(f.name, f.name == package->name ? inner.build() : f.nested ? bxpk(f.inner) : f.bytes);
    return top.build();
  }
  if (name == "top-count") {
    kit::bxpk::Writer top;
    for (const File& f : all) top.add(f.name, f.nested ? bxpk(f.inner) : f.bytes);
    top.trailer.member_count = 100'000;
    top.trailer.index_size = 0xFFFF'FFF0u;
    return top.build();
  }
  if (name == "index-dtd" || name == "layout-dtd") {
    File* member = find(all, name == "index-dtd" ? std::string("index.xml") : sheet + ".xml");
    after_declaration(member->bytes, kLaughs);
    return bxpk(all);
  }
  if (name == "layout-deep" || name == "model-deep" || name == "element-deep") {
    File* member = name == "layout-deep" ? find(all, sheet + ".xml")
                   : name == "model-deep" ? find(find(all, model + ".mdp")->inner, model + ".xml")
                                          : find(find(all, model + ".mdp")->inner, guid(complete::kWindowSeed) + ".xml");
    std::string s(member->bytes.begin(), member->bytes.end());
    s.insert(s.rfind("</"), deep(200'000));
    member->bytes = text_bytes(s);
    return bxpk(all);
  }
  if (name == "tile-huge" || name == "thumb-huge" || name == "preview-huge") {
    if (name == "tile-huge") find(package->inner, "0_1_0_0.png")->bytes = claimed_png(60'000, 60'000);
    else if (name == "thumb-huge") find(package->inner, "thumb_1_.png")->bytes = claimed_png(0x7FFF'FFFF, 0x7FFF'FFFF);
    else find(all, sheet + ".png")->bytes = claimed_png(100'000, 100'000);
    return bxpk(all);
  }
  if (name == "texture-huge" || name == "pool-lie" || name == "pool-qlz-lie") {
    kit::sda::Archive a;
    kit::sda::Pool geometry, images;
    geometry.id = kit::sda::id(1, 1);
    images.id = kit::sda::id(2, 1);
    const auto material = kit::sda::id(10, 3), texture = kit::sda::id(50, 5);
    kit::sda::Definition d;
    d.id = kit::sda::id(20, 2);
    d.meshes.push_back(kit::sda::append(geometry, kit::sda::cube({0, 0, 0}, material, 2)));
    d.instances = {kit::sda::placed(kit::sda::id(21, 4), {0, 0, 0})};
    images.data.assign(8 * 8 * 4, 200);
    kit::sda::Texture t;
    t.id = texture;
    t.width = name == "texture-huge" ? 1u << 20 : 8;
    t.height = name == "texture-huge" ? 1u << 20 : 8;
    t.variants = {{static_cast<std::uint16_t>(5 | 1 << 8), images.id, 0}};
    kit::sda::Material m;
    m.id = material;
    m.texture = texture;
    geometry.compressed = true;
    if (name == "pool-lie") geometry.size_delta = 1ull << 40;
    a.pools = {geometry, images};
    a.definitions = {d};
    a.textures = {t};
    a.materials = {m};
    auto bytes = kit::sda::write(a);
    if (name == "pool-qlz-lie") {
      // The first QuickLZ block of the geometry pool claims a decoded size
      // far beyond its block.
      for (std::size_t i = 0; i + 9 <= bytes.size(); ++i)
        if ((bytes[i] == 0x4D || bytes[i] == 0x4F) && bytes[i] & 2) {
          bytes[i + 5] = 0xFF;
          bytes[i + 6] = 0xFF;
          bytes[i + 7] = 0xFF;
          bytes[i + 8] = 0x7F;
          break;
        }
    }
    return with_model(bytes, true);
  }
  if (name == "zres-qlz-lie") {
    kit::zres::Model m;
    m.materials = {kit::zres::Material{}};
    m.elements = {{kit::zres::guid(1), 0, {kit::zres::quad({0, 0, 0}, 1, 1)}}};
    const auto built = kit::zres::build(m);
    kit::zres::Bytes lying{'Q', 'L', 'Z', 1};
    kit::qlz::BlockOptions o;
    o.decoded_size = 0x3FFF'FFFF;
    o.wide_header = true;
    const auto block = kit::qlz::encode(built.geometry, o);
    lying.insert(lying.end(), block.begin(), block.end());
    return kit::zres::archive({{"Settings.bin", kit::zres::settings(3)},
                               {"Offsets.bin", built.offsets, true},
                               {"Export.bin", lying}});
  }
  if (name == "bxcn-qlz-lie") {
    // The first sheet's metadata pool: its wide QuickLZ header claims 2 GiB.
    kit::bxcn::Writer w(4096);
    kit::bxcn::Metadata md;
    md.strings = {"Ground Floor", "A-101"};
    md.ref16 = 1;
    md.ref20 = 2;
    md.resolutions = std::vector<double>{100, 50};
    md.canvas = std::pair{6.0, 4.0};
    md.wide_block = true;
    auto stream = kit::bxcn::metadata_stream(md);
    stream[4 + 5] = 0xFF;
    stream[4 + 6] = 0xFF;
    stream[4 + 7] = 0xFF;
    stream[4 + 8] = 0x7F;
    const auto tiles = kit::bxcn::tile_stream({{0, 0, 0, solid_png(600, 400, {9, 9, 9}), {}, {}}});
    auto item = w.item(kit::bxcn::identity(1), {{"MTD", 1, w.stream(stream)}, {"TL0", 1, w.stream(tiles)}});
    kit::bxcn::Metadata good = md;
    good.wide_block = false;
    good.strings = {"Second", "A-102"};
    auto second = w.item(kit::bxcn::identity(2), {{"MTD", 1, w.stream(kit::bxcn::metadata_stream(good))},
                                                  {"TL0", 1, w.stream(tiles)}});
    w.publish({item, second});
    return w.build();
  }
  return std::nullopt;
}

// `count` pages of coloured_pages.hpp, each one filled rectangle.
std::vector<std::uint8_t> coloured_pdf(int count) {
  kit::pdf::PdfBuilder pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  const std::string box = fmt::format("{} {}", coloured_pages::kWidth, coloured_pages::kHeight);
  std::string kids;
  for (int i = 0; i < count; ++i) {
    const auto c = coloured_pages::colour(static_cast<std::uint32_t>(i));
    const int content = pdf.add_stream(
        fmt::format("{:.4f} {:.4f} {:.4f} rg 0 0 {} re f", c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, box));
    kids += kit::pdf::ref(pdf.add(fmt::format("<< /Type /Page /Parent {} /MediaBox [0 0 {}] /Contents {} >>",
                                              kit::pdf::ref(pages), box, kit::pdf::ref(content)))) +
            " ";
  }
  pdf.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, count));
  pdf.set(catalog, "<< /Type /Catalog /Pages " + kit::pdf::ref(pages) + " >>");
  return pdf.finish(catalog);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view flag = argc >= 3 ? std::string_view(argv[1]) : std::string_view();
  const bool one_flag = argc == 3;
  const long sheets = flag == "--sheets" && argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
  const long pages = flag == "--pages" && argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
  std::vector<std::uint8_t> bytes;
  if (argc == 2) bytes = bxpk(small_sheets(2));
  else if (sheets > 0 && sheets <= 1000) bytes = bxpk(small_sheets(static_cast<std::uint32_t>(sheets)));
  else if (one_flag && flag == "--library") bytes = bxpk(linked_book());
  else if (one_flag && flag == "--complete") bytes = bxpk(complete::book());
  else if (one_flag && flag == "--sited") {
    auto book = complete::book();
    book.project = Project{};
    bytes = bxpk(book);
  } else if (one_flag && flag == "--rich") bytes = bxpk(rich());
  else if (one_flag && flag == "--rich-bxcn") bytes = bxcn(complete::book());
  else if (one_flag && flag == "--legacy") bytes = kit::resident::zres_book();
  else if (one_flag && flag == "--zres") bytes = bare_zres();
  else if (one_flag && flag == "--textured") bytes = kit::textured::two_colour_book();
  else if (one_flag && flag == "--textured-skp") bytes = kit::textured_skp();
  else if (one_flag && flag == "--stray-skp") bytes = kit::textured_skp({.stray_metres = 50'000});
  else if (one_flag && flag == "--cropped-pdf") bytes = kit::pdf::cropped_page();
  else if (pages > 0 && pages <= 5000) bytes = coloured_pdf(static_cast<int>(pages));
  else if (argc == 4 && flag == "--hostile" && hostile(argv[2])) bytes = *hostile(argv[2]);
  else {
    std::fprintf(stderr,
                 "usage: window-kit-book [--library | --complete | --sited | --sheets N | --rich | --rich-bxcn | "
                 "--legacy | --zres | --textured | --hostile NAME] OUT.bimx\n"
                 "       window-kit-book --textured-skp | --stray-skp OUT.skp\n"
                 "       window-kit-book --cropped-pdf OUT.pdf | --pages N OUT.pdf\n");
    return 2;
  }
  std::ofstream out(argv[argc - 1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
