#include "kit/legacy_stream.hpp"

#include <cstring>

#include "kit/zip_writer.hpp"

namespace kit {

LegacyStream& LegacyStream::u8(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

LegacyStream& LegacyStream::u16(std::uint16_t v) {
  bytes_.push_back(static_cast<unsigned char>(v));
  bytes_.push_back(static_cast<unsigned char>(v >> 8));
  return *this;
}

LegacyStream& LegacyStream::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return *this;
}

LegacyStream& LegacyStream::patch_u32(std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.at(at + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v >> (8 * i));
  return *this;
}

LegacyStream& LegacyStream::f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  return *this;
}

LegacyStream& LegacyStream::reals(std::initializer_list<double> values) {
  for (double v : values) f64(v);
  return *this;
}

LegacyStream& LegacyStream::zeros(std::size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

LegacyStream& LegacyStream::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

LegacyStream& LegacyStream::text(std::string_view ascii) {
  bytes_.insert(bytes_.end(), {0xFF, 0xFE, 0xFF});
  if (ascii.size() < 255) {
    u8(static_cast<std::uint8_t>(ascii.size()));
  } else {
    u8(255).u16(static_cast<std::uint16_t>(ascii.size()));
  }
  for (char c : ascii) u16(static_cast<unsigned char>(c));
  return *this;
}

LegacyStream& LegacyStream::declare(std::string_view cls, std::uint16_t schema) {
  u16(0xFFFF).u16(schema).u16(static_cast<std::uint16_t>(cls.size()));
  bytes_.insert(bytes_.end(), cls.begin(), cls.end());
  classes_[std::string(cls)] = next_slot_++;
  return *this;
}

LegacyStream& LegacyStream::class_ref_tag(std::uint32_t slot) {
  if (slot < 0x7FFF) return u16(static_cast<std::uint16_t>(0x8000 | slot));
  return u16(0x7FFF).u32(0x80000000u | slot);
}

LegacyStream& LegacyStream::back_ref(std::uint32_t slot) {
  if (slot < 0x7FFF) return u16(static_cast<std::uint16_t>(slot));
  return u16(0x7FFF).u32(slot);
}

std::uint32_t LegacyStream::begin(std::string_view cls, std::uint16_t schema) {
  auto it = classes_.find(cls);
  if (it == classes_.end()) {
    declare(cls, schema);
  } else {
    class_ref_tag(it->second);
  }
  return next_slot_++;
}

LegacyStream& LegacyStream::preamble() {
  null_ref();
  if (version_ >= 17) u8(0);
  return *this;
}

LegacyStream& LegacyStream::drawing(std::uint16_t material, std::uint16_t layer, bool hidden) {
  if (version_ >= 4) {
    u16(material).u8(hidden ? 1 : 0).zeros(2).u8(0).u8(0);
    if (version_ >= 5) u8(0);
  } else {
    zeros(5);
  }
  return u16(layer);
}

std::uint32_t LegacyStream::vertex(double x, double y, double z) {
  const std::uint32_t slot = begin("CVertex");
  if (version_ >= 4) preamble();
  reals({x, y, z});
  return slot;
}

std::uint32_t LegacyStream::edge(std::uint32_t from, std::uint32_t to) {
  const std::uint32_t slot = begin("CEdge");
  preamble().drawing();
  back_ref(from).back_ref(to).null_ref();
  return slot;
}

std::uint32_t LegacyStream::layer(std::string_view name, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                  bool hidden) {
  const std::uint32_t slot = begin("CLayer");
  if (version_ >= 4) preamble();
  text(name).u8(hidden ? 1 : 0).text("").u16(0).u8(r).u8(g).u8(b).u8(0).text("");
  zeros(version_ < 4 ? 17 : 21);
  return slot;
}

std::uint32_t LegacyStream::material(std::string_view name, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                     double transparency) {
  const std::uint32_t slot = begin("CMaterial");
  if (version_ >= 4) preamble();
  text(name).u16(0).u8(r).u8(g).u8(b).u8(255).text("").zeros(8).f64(transparency).u8(transparency != 0 ? 1 : 0);
  return slot;
}

std::uint32_t LegacyStream::face(const std::vector<std::uint32_t>& edges, std::uint16_t material, std::uint16_t layer) {
  const std::uint32_t slot = begin("CFace");
  preamble().drawing(material, layer);
  reals({0, 0, 1, 0}).u32(1);
  const std::uint32_t loop = begin("CLoop");
  if (version_ >= 4) preamble();
  u16(0);
  for (const std::uint32_t e : edges) {
    begin("CEdgeUse");
    if (version_ >= 4) preamble();
    back_ref(e).u8(0).back_ref(loop);
  }
  u16(0);
  u16(0);  // back material
  return slot;
}

std::vector<unsigned char> legacy_file(std::string_view version, const std::vector<unsigned char>& body,
                                       std::size_t filler) {
  ByteVec out = skp_header(version);
  out.insert(out.end(), filler, 0x5A);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

namespace {

// A triangle four inches wide on the ground at `x`: three vertices, their edges and the face.
void ground_triangle(LegacyStream& s, double x, std::uint16_t material, std::uint32_t layer) {
  const auto a = s.vertex(x, 0, 0);
  const auto b = s.vertex(x + 4, 0, 0);
  const auto c = s.vertex(x, 4, 0);
  const auto e1 = s.edge(a, b), e2 = s.edge(b, c), e3 = s.edge(c, a);
  s.face({e1, e2, e3}, material, static_cast<std::uint16_t>(layer));
}

// A component definition of one ground triangle at x 0, without layers or
// relationships of its own, its identifier ending in `last`.
std::uint32_t triangle_definition(LegacyStream& s, const std::string& name, unsigned char last,
                                  std::uint16_t material, std::uint32_t layer) {
  const auto definition = s.begin("CComponentDefinition");
  s.preamble().zeros(20).u32(0);  // no layers of its own
  s.u16(0).u32(0).u32(7);
  ground_triangle(s, 0, material, layer);
  s.u32(0);  // no relationships
  s.u16(0).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, last}).text(name).text("").text("").u32(0);
  s.begin("CThumbnail");
  s.preamble();
  s.begin("CCamera", 5);
  s.zeros(137 + 2).text("").zeros(33);
  s.null_ref();  // no bitmap
  return definition;
}

}  // namespace

std::vector<unsigned char> legacy_model_with_a_hidden_tag() {
  LegacyStream s(15, 50);
  s.u32(1);
  const auto red = s.material("Red", 255, 0, 0);
  s.u32(0).u32(2);
  const auto shown = s.layer("Layer0");
  const auto hidden = s.layer("Hidden", 1, 2, 3, /*hidden=*/true);
  s.back_ref(shown).u32(0);
  const std::size_t count_at = s.size();
  s.u32(0);
  auto triangle = [&](double x, std::uint32_t layer) {
    ground_triangle(s, x, static_cast<std::uint16_t>(red), layer);
  };
  triangle(0, shown);
  triangle(10, hidden);
  s.patch_u32(count_at, 14);
  return legacy_file("15.0.0", s.bytes());
}

std::vector<unsigned char> legacy_model_with_layer0_hidden() {
  LegacyStream s(15, 50);
  s.u32(1);
  const auto red = static_cast<std::uint16_t>(s.material("Red", 255, 0, 0));
  s.u32(0).u32(2);
  const auto layer0 = s.layer("Layer0", 1, 2, 3, /*hidden=*/true);
  const auto frame = s.layer("Frame", 4, 5, 6);
  auto triangle = [&](double x, std::uint32_t layer) { ground_triangle(s, x, red, layer); };
  s.back_ref(layer0).u32(1);  // one definition
  const auto post = triangle_definition(s, "Post", 16, red, layer0);
  const std::size_t count_at = s.size();
  s.u32(0);
  triangle(0, layer0);
  triangle(10, frame);
  s.begin("CComponentInstance");
  s.preamble().drawing(0, static_cast<std::uint16_t>(frame)).back_ref(post);
  s.reals({1, 0, 0, 0, 1, 0, 0, 0, 1, 20, 0, 0, 1}).text("").zeros(16);
  s.patch_u32(count_at, 15);
  return legacy_file("15.0.0", s.bytes());
}

std::vector<unsigned char> legacy_version8_model_with_a_hidden_tag() {
  LegacyStream s(8, 1);
  s.u32(1);
  const auto red = static_cast<std::uint16_t>(s.material("Red", 255, 0, 0));
  s.u32(0).u32(2);
  const auto layer0 = s.layer("Layer0");
  const auto jig = s.layer("Jig", 4, 5, 6, /*hidden=*/true);
  auto triangle = [&](double x, std::uint32_t layer) { ground_triangle(s, x, red, layer); };
  // As many definitions as Layer0's stream number: the count's low half then
  // reads as a reference to a layer.
  s.back_ref(layer0).u32(layer0);
  std::uint32_t post = 0;
  for (std::uint32_t d = 0; d < layer0; ++d) {
    const auto definition = triangle_definition(s, "Post" + std::to_string(d), static_cast<unsigned char>(16 + d), red, layer0);
    if (d == 0) post = definition;
  }
  const std::size_t count_at = s.size();
  s.u32(0);
  triangle(0, layer0);
  triangle(10, jig);
  s.begin("CComponentInstance");
  s.preamble().drawing(0, static_cast<std::uint16_t>(layer0)).back_ref(post);
  s.reals({1, 0, 0, 0, 1, 0, 0, 0, 1, 20, 0, 0, 1}).text("");
  s.patch_u32(count_at, 15);
  return legacy_file("8.0.14346", s.bytes());
}

}  // namespace kit
