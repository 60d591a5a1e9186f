/*
 * Builds small archives in memory with the test kit, damages some of them, and checks what the
 * reader returns or which error it reports. The open helper runs the steps in the order they
 * depend on each other: table offset, pool directory, then catalog on the same cursor. Window and
 * mesh tests go on with the reader that open left behind, and the mesh test also calls the decoder
 * directly with its own budgets. Many errors are compared by message text, so rewording a message
 * in the library breaks tests here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "kit/sda.hpp"
#include "vornet-sda/pools.hpp"

namespace {

using namespace vornet::sda;
using kit::sda::Bytes;

data::Id sid(const kit::sda::Id& id) {
  data::Id out;
  out.bytes = id;
  return out;
}

// One stored pool holding one cube, one definition with two instances.
kit::sda::Archive cube_archive(bool compressed = false) {
  kit::sda::Archive a;
  kit::sda::Pool pool;
  pool.id = kit::sda::id(1, 1);
  pool.compressed = compressed;
  const auto mat = kit::sda::id(7, 3);
  kit::sda::Definition d;
  d.id = kit::sda::id(2, 2);
  // append adds the mesh bytes to pool and returns the record for them, so it has to run before
  // pool is moved into the archive.
  d.meshes.push_back(kit::sda::append(pool, kit::sda::cube({0, 0, 0}, mat)));
  d.instances = {kit::sda::placed(kit::sda::id(3, 4), {10, 0, 0}), kit::sda::placed(kit::sda::id(4, 4), {0, 5, 0})};
  a.pools.push_back(std::move(pool));
  a.definitions.push_back(std::move(d));
  kit::sda::Material m;
  m.id = mat;
  a.materials.push_back(m);
  return a;
}

// Keeps what the reader depends on alive beside it: the reader reads through src, and members are
// destroyed in reverse order, so src outlasts it. catalog starts as an error and is set on each
// way out of open.
struct Opened {
  Bytes bytes;
  std::unique_ptr<source::Memory> src;
  std::optional<PoolReader> reader;
  Result<catalog::ModelCatalog> catalog = std::unexpected(Error{});
};

std::unique_ptr<Opened> open(Bytes bytes) {
  auto o = std::make_unique<Opened>();
  o->bytes = std::move(bytes);
  o->src = std::make_unique<source::Memory>(o->bytes);
  auto offset = table_offset(*o->src, 0, o->bytes.size());
  if (!offset) {
    o->catalog = std::unexpected(offset.error());
    return o;
  }
  auto table = source::read(*o->src, *offset, o->bytes.size(), kTableLimit);
  // One cursor serves both parsers: from_table stops after the directory, and the catalog starts
  // there.
  binary::Cursor c{*table};
  auto reader = PoolReader::from_table(*o->src, 0, *offset, c);
  if (!reader) {
    o->catalog = std::unexpected(reader.error());
    return o;
  }
  o->reader.emplace(std::move(*reader));
  o->catalog = catalog::parse(c, o->reader->pools(), *offset);
  return o;
}

std::string failure(const kit::sda::Archive& a) {
  auto o = open(kit::sda::write(a));
  return o->catalog ? "" : o->catalog.error().message;
}

TEST(SdaHeader, SignatureAndTableOffset) {
  // The text form prints the 16 archive bytes from last to first.
  EXPECT_EQ(data::Id::from_archive(std::array<std::uint8_t, 16>{0x80, 0x41, 0x81, 0x2D, 0xC7, 0x06, 0x58, 0xA5, 0xE9,
                                                                0xA8, 0xE7, 0x04, 0x77, 0x43, 0x43, 0xA8}
                                       .data())
                .text(),
            "a8434377-04e7-a8e9-a558-06c72d814180");
  Bytes b(16, 0);
  std::memcpy(b.data(), "ADS.\x01\x00\x01\x00", 8);
  // Puts the table at byte 16, the very end. The offset is valid, but the table is empty, so
  // reading the pool count fails.
  b[8] = 16;
  source::Memory m16(b);
  EXPECT_EQ(*table_offset(m16, 0, 16), 16U);
  EXPECT_EQ(open(b)->catalog.error().message, "truncated binary field");
  b[6] = 2;
  source::Memory m2(b);
  EXPECT_EQ(table_offset(m2, 0, 16).error().message, "unsupported SDA signature/version");
  // The signature is still bad here, so this also shows that the length is tested before it.
  EXPECT_EQ(table_offset(m2, 0, 15).error().message, "SDA member range outside source or truncated header");
  b[6] = 0;
  b[8] = 15;
  source::Memory m15(b);
  EXPECT_EQ(table_offset(m15, 0, 16).error().message, "SDA table overlaps header");
  // Gives a table of 16,777,217 bytes, one over the limit; the last check drops one byte and
  // passes.
  Bytes big(16 + 16'777'217, 0);
  std::memcpy(big.data(), "ADS.\x01\x00\x00\x00", 8);
  big[8] = 16;
  source::Memory mb(big);
  EXPECT_EQ(table_offset(mb, 0, big.size()).error().message, "SDA table resource limit exceeded");
  EXPECT_TRUE(table_offset(mb, 0, big.size() - 1));
}

TEST(SdaCatalog, ParsesWhatTheWriterPutIn) {
  auto o = open(kit::sda::write(cube_archive()));
  ASSERT_TRUE(o->catalog) << o->catalog.error().message;
  const auto& c = *o->catalog;
  ASSERT_EQ(c.definitions.size(), 1U);
  EXPECT_EQ(c.definitions[0].meshes[0].vertices, 8U);
  EXPECT_EQ(c.definitions[0].meshes[0].stride, 22U);
  EXPECT_EQ(c.definitions[0].instances.size(), 2U);
  EXPECT_EQ(c.materials.size(), 1U);
}

TEST(SdaCatalog, RecordDefects) {
  struct Case {
    const char* name;
    void (*damage)(kit::sda::Archive&);
    const char* message;
  };
  const Case cases[] = {
      {"inverted bounds", [](auto& a) { a.definitions[0].bounds = {0, 0, 2, 1, 1, 1}; }, "inverted SDA bounds"},
      {"flags", [](auto& a) { a.definitions[0].flags = 1; }, "unsupported SDA object flags"},
      {"extension", [](auto& a) { a.definitions[0].extension = 4; }, "unsupported nonempty SDA object extension"},
      {"vertex format", [](auto& a) { a.definitions[0].meshes[0].format = kit::sda::id(99); },
       "unsupported SDA vertex format "},
      {"index width", [](auto& a) { a.definitions[0].meshes[0].index_bits = 8; }, "unsupported SDA vertex profile"},
      {"16-bit too many", [](auto& a) {
         // 16-bit indices reach 65,536 vertices (0 to 65,535), so this is one too many.
         a.definitions[0].meshes[0].index_bits = 16;
         a.definitions[0].meshes[0].vertices = 65'537;
       }, "SDA geometry resource limit exceeded"},
      {"range overflow", [](auto& a) { a.definitions[0].meshes[0].ranges[0] = {kit::sda::id(7, 3), 0xFFFFFFFFU, 1}; },
       "SDA material triangle range outside mesh"},
      {"missing material", [](auto& a) { a.materials[0].id = kit::sda::id(8, 3); }, "missing SDA material reference"},
      {"duplicate instance", [](auto& a) { a.definitions[0].instances[1].id = a.definitions[0].instances[0].id; },
       "duplicate SDA record identity"},
      {"trailing", [](auto& a) { a.extra = {0}; }, "unsupported SDA trailing section"},
      {"pool missing", [](auto& a) { a.definitions[0].meshes[0].pool = kit::sda::id(5); }, "missing SDA pool reference"},
      {"mesh past pool", [](auto& a) { a.definitions[0].meshes[0].offset = 1; }, "SDA range outside payload"},
      {"texture kind", [](auto& a) {
         kit::sda::Texture t;
         t.descriptor = 2;
         a.textures.push_back(t);
       }, "unsupported SDA texture descriptor"},
      {"variant offset at end", [](auto& a) {
         kit::sda::Texture t;
         // The offset equals the pool size, one past its last byte; the case after the loop uses
         // size - 1 and passes.
         t.variants = {{5, a.pools[0].id, a.pools[0].data.size()}};
         a.textures.push_back(t);
       }, "SDA range outside payload"},
      {"variant limit", [](auto& a) {
         kit::sda::Texture t;
         t.variant_count = 33;
         a.textures.push_back(t);
       }, "SDA texture variant resource limit exceeded"},
  };
  for (const Case& c : cases) {
    auto a = cube_archive();
    c.damage(a);
    const std::string got = failure(a);
    // rfind with position 0 is a prefix test, so a case can list just the fixed start of a
    // message.
    EXPECT_EQ(got.rfind(c.message, 0), 0U) << c.name << ": " << got;
  }
  // Identity of a definition may equal a material's; 256 in the descriptor word is a direct texture.
  auto a = cube_archive();
  a.definitions[0].id = a.materials[0].id;
  kit::sda::Texture t;
  t.descriptor = 256;
  t.variants = {{5, a.pools[0].id, a.pools[0].data.size() - 1}};
  a.textures.push_back(t);
  EXPECT_EQ(failure(a), "");
}

TEST(SdaCatalog, CountsAgainstBytesAndBudgets) {
  auto a = cube_archive();
  Bytes b = kit::sda::write(a);
  // The definition count sits right after the pool directory (8 + 16 + 1 + 8 + 8 bytes).
  auto o = open(b);
  ASSERT_TRUE(o->catalog);
  // Holds for one uncompressed pool; a compressed entry would add its block fields before the
  // count.
  const std::size_t count_at = o->catalog->table_offset + 8 + 16 + 1 + 8 + 8;
  Bytes many = b;
  // 100,001 is 0x186A1, stored low byte first. The higher bytes are already zero because the count
  // was 1.
  many[count_at] = 0xA1;  // 100,001
  many[count_at + 1] = 0x86;
  many[count_at + 2] = 0x01;
  EXPECT_EQ(open(many)->catalog.error().message, "SDA record resource limit exceeded");
  Bytes two = b;
  // 200 is within the record limit, but the bytes that follow can't hold that many definitions.
  two[count_at] = 200;
  EXPECT_EQ(open(two)->catalog.error().message, "truncated SDA record table");

  // Three meshes whose vertex counts pass alone but not together.
  auto big = cube_archive();
  auto& m = big.definitions[0].meshes;
  m[0].vertices = 2'000'000;
  m[0].triangles = 0;
  m[0].lines = 0;
  m[0].ranges.clear();
  m[0].offset = 0;
  // Large enough for 2,000,000 vertices of 22 bytes. The meshes share offset 0, so one range
  // serves them all.
  big.pools[0].data.assign(2'000'000ULL * 22 + 1, 0);
  m.push_back(m[0]);
  EXPECT_EQ(failure(big), "");
  // Two meshes use up 4,000,000 vertices exactly, so one vertex more has to fail.
  m.push_back(m[0]);
  m.back().vertices = 1;
  EXPECT_EQ(failure(big), "SDA geometry resource limit exceeded");
}

TEST(SdaPools, DirectoryTiling) {
  auto a = cube_archive();
  a.pools.push_back({kit::sda::id(9, 1), {}, false, {}, {}, {}});
  EXPECT_EQ(failure(a), "");  // a zero-size pool at the end
  auto gap = cube_archive();
  // Wraps to minus one, so the declared size ends one byte short of the table. With a single pool
  // it is the end check that fails, not the gap check.
  gap.pools[0].size_delta = static_cast<std::uint64_t>(-1);
  EXPECT_EQ(failure(gap), "unaccounted SDA body bytes");
  auto codec = cube_archive();
  codec.pools[0].codec = 1;
  EXPECT_EQ(failure(codec), "unsupported SDA pool codec");
  // Block size is part of a compressed entry, hence the compressed cube.
  auto bs = cube_archive(true);
  bs.pools[0].block_size = 8192;
  EXPECT_EQ(failure(bs), "unsupported SDA block size");
  auto dup = cube_archive();
  dup.pools.push_back(dup.pools[0]);
  dup.pools[1].data.clear();
  EXPECT_EQ(failure(dup), "duplicate SDA pool identity");
}

TEST(SdaPools, BlockWindowsDecodeOnlyTouchedBlocksAndReuseTheLast) {
  kit::sda::Archive a;
  kit::sda::Pool p;
  p.id = kit::sda::id(1, 1);
  p.compressed = true;
  // Three full blocks and a last one of 100 bytes.
  p.data.resize(3 * 4096 + 100);
  // i * 7 repeats every 256 bytes, so blocks would look alike; adding i >> 12 makes the four
  // differ and exposes data from the wrong block.
  for (std::size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  const Bytes data = p.data;
  a.pools.push_back(p);
  auto o = open(kit::sda::write(a));
  ASSERT_TRUE(o->catalog) << o->catalog.error().message;
  auto& r = *o->reader;
  // Straddles blocks 0 and 1 and leaves block 1 as the kept one, which the next window lies in.
  auto w = r.read(sid(p.id), 4095, 4097, 1 << 20);
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(*w, Bytes(data.begin() + 4095, data.begin() + 4097));
  const auto reads = o->src->reads;
  auto next = r.read(sid(p.id), 4097, 5000, 1 << 20);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Bytes(data.begin() + 4097, data.begin() + 5000));
  EXPECT_EQ(o->src->reads, reads);  // taken from the kept block
  auto all = r.read(sid(p.id), 0, data.size(), 1 << 20);
  EXPECT_EQ(*all, data);
  // 16,384 passes the range test because four blocks count as full; it fails once the last block
  // turns out to hold 100 bytes.
  EXPECT_EQ(r.read(sid(p.id), 0, 4 * 4096, 1 << 20).error().message, "SDA window beyond final block");
  EXPECT_EQ(r.read(sid(p.id), 0, 10, 9).error().message, "SDA window exceeds working allowance");
  EXPECT_EQ(r.read(sid(p.id), 10, 9, 100).error().message, "SDA window outside decoded pool");
  EXPECT_TRUE(r.read(sid(p.id), 7, 7, 100)->empty());
}

TEST(SdaPools, BadBlocksAreRefused) {
  kit::sda::Archive a;
  kit::sda::Pool p;
  p.id = kit::sda::id(1, 1);
  p.compressed = true;
  p.data.assign(2 * 4096, 3);
  a.pools.push_back(p);
  Bytes b = kit::sda::write(a);
  b[16 + 1] ^= 0x40;  // first block's stored size
  auto o = open(b);
  // The catalog still opens, since blocks are decoded when a window is read.
  ASSERT_TRUE(o->catalog);
  auto r = o->reader->read(sid(p.id), 0, 10, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Malformed);
}

TEST(SdaMesh, DecodeAndIndexChecks) {
  auto a = cube_archive(true);
  auto o = open(kit::sda::write(a));
  ASSERT_TRUE(o->catalog);
  auto desc = o->catalog->definitions[0].meshes[0];
  auto mesh = o->reader->read_mesh(desc, 1 << 20, true);
  ASSERT_TRUE(mesh) << mesh.error().message;
  EXPECT_EQ(mesh->positions.size(), 8U);
  EXPECT_EQ(mesh->positions[7], (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(mesh->triangles.size(), 12U);
  EXPECT_EQ(mesh->lines.size(), 12U);
  EXPECT_TRUE(o->reader->read_mesh(desc, 1 << 20, false)->lines.empty());

  // Out-of-range index in a line fails even when lines are not kept.
  auto g = kit::sda::cube({0, 0, 0}, kit::sda::id(7, 3));
  g.lines[3] = {0, 8};
  kit::sda::Pool pool;
  pool.id = kit::sda::id(1, 1);
  auto d2 = kit::sda::append(pool, g);
  Bytes bytes = pool.data;
  std::uint64_t vb = kMaxVertices, ab = kAggregateBytes;
  // Stride and index width keep their defaults here, which have to match what append wrote.
  MeshDescriptor md;
  md.vertices = d2.vertices;
  md.triangles = d2.triangles;
  md.lines = d2.lines;
  auto bad = mesh::decode_mesh_bytes(md, bytes, vb, ab, false, [] { return Status{}; });
  EXPECT_EQ(bad.error().message, "SDA vertex index outside mesh");

  // 16-bit indices with 65,536 vertices accept index 65,535.
  kit::sda::Geometry wide;
  wide.index_bits = 16;
  wide.format22 = false;
  wide.vertices.resize(65'536);
  wide.triangles = {{0, 1, 65'535}};
  kit::sda::Pool p16;
  auto d16 = kit::sda::append(p16, wide);
  MeshDescriptor m16;
  m16.vertices = d16.vertices;
  m16.triangles = 1;
  m16.stride = 20;
  m16.index_bytes = 2;
  // The decoder subtracts from both budgets, so they are refilled to keep the earlier call from
  // counting here.
  vb = kMaxVertices;
  ab = kAggregateBytes;
  EXPECT_TRUE(mesh::decode_mesh_bytes(m16, p16.data, vb, ab, false, [] { return Status{}; }));
  // A NaN in the 22-byte format's tail is ignored; one in a position is not.
  g.lines[3] = {0, 1};
  g.vertices[0].tail = {0xFF, 0x7F};
  kit::sda::Pool p3;
  auto d3 = kit::sda::append(p3, g);
  MeshDescriptor m3;
  // The line count isn't copied; bytes left after the last list are not an error.
  m3.vertices = d3.vertices;
  m3.triangles = d3.triangles;
  vb = kMaxVertices;
  ab = kAggregateBytes;
  EXPECT_TRUE(mesh::decode_mesh_bytes(m3, p3.data, vb, ab, false, [] { return Status{}; }));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(p3.data.data() + 4, &nan, 4);
  EXPECT_EQ(mesh::decode_mesh_bytes(m3, p3.data, vb, ab, false, [] { return Status{}; }).error().message,
            "non-finite SDA coordinate/attribute");
}

TEST(SdaPlacement, TransformsAndNormals) {
  data::Instance i;
  i.values = {1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(placement::transform(i)->mirrored);
  i.values = {-1, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(placement::transform(i)->mirrored);
  // A quarter turn about z carries x onto y. The float angle is off by about 4e-8, hence the
  // tolerance. The negative zero in a reserved field is accepted.
  i.values = {1, 1, 1, static_cast<float>(std::numbers::pi / 2), 0, 0, 0, 0, 0, -0.0F, 0};
  auto t = placement::transform(i);
  ASSERT_TRUE(t);
  auto p = t->point({1, 0, 0});
  EXPECT_NEAR((*p)[0], 0, 1e-7);
  EXPECT_NEAR((*p)[1], 1, 1e-7);
  // The reserved fields are compared exactly, so even this tiny value is refused.
  i.values[9] = 1e-30F;
  EXPECT_EQ(placement::transform(i).error().kind, ErrorKind::Unsupported);
  i.values = {1, -0.0F, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(placement::transform(i).error().message.find(": singular zero-scale transform"), std::string::npos);
  i.values = {2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  // The x scale of 2 shrinks the normal to 0.5, and normalising brings it back to 1.
  EXPECT_EQ(*placement::transform(i)->normal({1, 0, 0}), (std::array<double, 3>{1, 0, 0}));
  i.values[0] = -1;
  EXPECT_EQ(*placement::transform(i)->normal({1, 0, 0}), (std::array<double, 3>{-1, 0, 0}));
  EXPECT_EQ(placement::transform(i)->normal({0, 0, 0}).error().message, "Invalid transformed normal");
}

}  // namespace
